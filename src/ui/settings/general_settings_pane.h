#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tolvane {
class AppSettings;
}

namespace tolvane::ui {

class HotkeyRecorderView;

namespace settings_ui {
class MiddleElidedLabel;
class ToggleSwitch;
}  // namespace settings_ui

// A small capsule with a coloured dot and a text: green with `readyText` while ready, orange
// with `notReadyText` otherwise.
class SettingsStatusBadge : public QWidget {
  Q_OBJECT

 public:
  SettingsStatusBadge(const QString& readyText, const QString& notReadyText,
                      QWidget* parent = nullptr);

  void setReady(bool isReady);
  bool isReady() const { return isReady_; }
  QString text() const { return isReady_ ? readyText_ : notReadyText_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString readyText_;
  QString notReadyText_;
  bool isReady_ = false;
};

// A language the translation can target: the label shown and the value stored.
struct TranslateTargetLanguage {
  QString label;
  QString value;
};
// The target languages offered, in menu order.
const QList<TranslateTargetLanguage>& translateTargetLanguages();

// The general section of the settings window: hotkeys, Accessibility, launch at login,
// translation and the speech model. Every control writes its settings property at once; the
// pane follows every change of the store.
class GeneralSettingsPane : public QWidget {
  Q_OBJECT

 public:
  // Answers a folder for the model, or nothing when the user cancels.
  using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;

  GeneralSettingsPane(AppSettings& settings, bool hasAccessibility, QWidget* parent = nullptr);

  bool hasAccessibility() const { return hasAccessibility_; }

  // "恢复默认" of the hotkey: Fn, then hotkeyChanged (also when it already was Fn).
  void resetActivateHotkey();
  // "恢复默认" of the translation key: left Option, then hotkeyChanged.
  void resetTranslateHotkey();
  // Asks the user for a folder and stores its path; a cancel changes nothing.
  void chooseModelFolder();
  // "清除": forgets the custom model folder.
  void clearModelFolder();
  // The remedy button (AccessibilityTrust::remedyAction()): asks for Accessibility trust with
  // the system prompt.
  void requestAccessibilityPermission();
  // Re-reads the Accessibility trust every accessibilityPollInterval while the pane is shown.
  void startAccessibilityPolling();
  bool isAccessibilityPolling() const { return accessibilityTimer_.isActive(); }
  void setAccessibilityPollInterval(std::chrono::milliseconds interval);

  // The platform's Accessibility trust check without prompt.
  static bool isAccessibilityTrusted();
  // The folder chooser (replaceable; nullptr restores the file dialog).
  static void setFolderChooser(FolderChooser chooser);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void build();
  void refresh();
  void setHasAccessibility(bool value);

  AppSettings& settings_;
  bool hasAccessibility_;
  QTimer accessibilityTimer_;

  HotkeyRecorderView* activateHotkeyRecorder_ = nullptr;
  QWidget* accessibilityRow_ = nullptr;
  settings_ui::ToggleSwitch* launchAtLoginToggle_ = nullptr;
  QLabel* translateHotkeyCell_ = nullptr;
  QComboBox* targetLanguagePicker_ = nullptr;
  SettingsStatusBadge* modelBadge_ = nullptr;
  QWidget* modelFolderRow_ = nullptr;
  settings_ui::MiddleElidedLabel* modelFolderName_ = nullptr;
  QPushButton* chooseModelFolderButton_ = nullptr;
};

}  // namespace tolvane::ui
