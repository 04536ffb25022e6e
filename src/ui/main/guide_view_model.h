#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <optional>

namespace tolvane {
class AppSettings;
struct Notification;
}  // namespace tolvane

namespace tolvane::ui {

// The usage guide's tabs; the raw value is the segment label.
enum class GuideTab { recognition, translation };
inline constexpr std::array<GuideTab, 2> allGuideTabs = {GuideTab::recognition,
                                                         GuideTab::translation};
// "语音识别", "翻译模式".
QString rawValue(GuideTab tab);
std::optional<GuideTab> guideTabFromRawValue(const QString& raw);

// What the guide's demo column shows.
enum class GuideState { idleRecognition, idleTranslation, recording, processing, completed };

// The idle state a tab selects.
GuideState idleState(GuideTab tab);

// The view state of the usage guide. It follows the dictation controller's notifications while
// it exists: the demo shows recording, processing and the result, and the two panels the
// recognised and the final text of the last dictation.
//
// The return to the instructions after a result runs on a timer owned by this object, so a
// guide closed before it fires is never touched again. Besides the commit and the cancel, the
// controller's "idle" also ends a recording or processing demo (a dictation with an empty result
// or whose model never became ready ends with idle alone), and a new recording cancels a pending
// return, so the demo never sticks and a fresh recording is not cut short.
class GuideViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int selectedTab READ selectedTabIndex NOTIFY selectedTabChanged)
  Q_PROPERTY(int guideState READ guideStateIndex NOTIFY guideStateChanged)
  Q_PROPERTY(bool isTranslateMode READ isTranslateMode NOTIFY isTranslateModeChanged)
  Q_PROPERTY(QString rawText READ rawText NOTIFY textsChanged)
  Q_PROPERTY(QString optimizedText READ optimizedText NOTIFY textsChanged)
  Q_PROPERTY(bool canClear READ canClear NOTIFY textsChanged)
  Q_PROPERTY(QString hotkeyDisplay READ hotkeyDisplay NOTIFY hotkeyDisplaysChanged)
  Q_PROPERTY(
      QString translateHotkeyDisplay READ translateHotkeyDisplay NOTIFY hotkeyDisplaysChanged)
  Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
  Q_PROPERTY(QString translateTargetLanguage READ translateTargetLanguage NOTIFY
                 translateTargetLanguageChanged)

 public:
  // Reads the hotkeys and starts following the dictation notifications.
  explicit GuideViewModel(AppSettings& settings, QObject* parent = nullptr);

  GuideTab selectedTab() const { return selectedTab_; }
  // Picking a tab shows its instructions; the panels keep their texts.
  void setSelectedTab(GuideTab tab);
  GuideState guideState() const { return guideState_; }
  bool isTranslateMode() const { return isTranslateMode_; }
  QString rawText() const { return rawText_; }
  QString optimizedText() const { return optimizedText_; }
  bool canClear() const { return !rawText_.isEmpty() || !optimizedText_.isEmpty(); }
  QString hotkeyDisplay() const { return hotkeyDisplay_; }
  QString translateHotkeyDisplay() const { return translateHotkeyDisplay_; }
  bool isLoggedIn() const;
  QString translateTargetLanguage() const;
  bool isResetPending() const { return resetTimer_.isActive(); }

  // Shows the instructions of the selected tab.
  void resetToIdle();
  // Empties both panels; the demo stays as it is.
  void clearTexts();
  // Re-reads the two key caps from the settings (the translation key defaults to "⌥").
  void updateHotkeyDisplays();
  // Opens the settings window on the account section.
  void openLogin();

  // How long a result stays on screen before the instructions return (1.5 s).
  void setResetDelay(std::chrono::milliseconds delay) { resetTimer_.setInterval(delay); }

 signals:
  void selectedTabChanged();
  void guideStateChanged();
  void isTranslateModeChanged();
  void textsChanged();
  void hotkeyDisplaysChanged();
  void isLoggedInChanged();
  void translateTargetLanguageChanged();

 private:
  int selectedTabIndex() const { return int(selectedTab_); }
  int guideStateIndex() const { return int(guideState_); }
  void setGuideState(GuideState state);
  void handleCommit(const Notification& notification);
  void scheduleReset();
  void observeNotifications();

  AppSettings& settings_;
  GuideTab selectedTab_ = GuideTab::recognition;
  GuideState guideState_ = GuideState::idleRecognition;
  bool isTranslateMode_ = false;
  QString rawText_;
  QString optimizedText_;
  QString hotkeyDisplay_;
  QString translateHotkeyDisplay_;
  QTimer resetTimer_;
};

}  // namespace tolvane::ui
