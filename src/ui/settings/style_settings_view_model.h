#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QString>

#include <qcoro/qcorotask.h>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "cloud/wire_records.h"

namespace tolvane {

class AppSettings;
class TolvaneApiService;

// The two tabs of the writing-style page.
enum class StyleTab { preset, custom };

inline constexpr std::array<StyleTab, 2> allStyleTabs = {StyleTab::preset, StyleTab::custom};

// "预设风格", "自定义": the tab titles.
QString rawValue(StyleTab tab);
// "paintbrush", "pencil.and.outline".
QString symbolName(StyleTab tab);

// A preset writing style as the service lists it under "/api/v1/styles".
struct StyleTemplateDTO {
  QString key;
  QString name;
  QString description;
  QString icon;  // supplied by the service, not shown
  std::int64_t sortOrder = 0;

  const QString& identity() const { return key; }
  friend bool operator==(const StyleTemplateDTO&, const StyleTemplateDTO&) = default;

  // A JSON array of objects each holding "key", "name", "description", "icon" (texts) and
  // "sort_order" (an integer), keys exactly as written; other keys are ignored. Absent when the
  // body is not such an array or any element lacks a key or holds null or another kind.
  static std::optional<QList<StyleTemplateDTO>> decodeList(const QByteArray& body);
};

// The state and operations of one writing-style page: the preset list loaded straight from the
// service, and the user's custom prompts loaded, created, edited and deleted through the cloud
// client. Lives on the main thread; a page builds its own and drops it when it goes away.
//
// A preset request still running when the page goes is dropped with it. The custom-prompt flows
// run on: an answer that arrives after the page is gone touches nothing of it; what must outlive
// the page still happens in the settings store (a created prompt becomes the selection, a deleted
// selection falls back to "casual").
class StyleSettingsViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool loadFailed READ loadFailed NOTIFY loadFailedChanged)
  Q_PROPERTY(
      bool isLoadingCustomPrompts READ isLoadingCustomPrompts NOTIFY isLoadingCustomPromptsChanged)
  Q_PROPERTY(bool showCreateSheet READ showCreateSheet WRITE setShowCreateSheet NOTIFY
                 showCreateSheetChanged)
  Q_PROPERTY(
      QString newPromptName READ newPromptName WRITE setNewPromptName NOTIFY newPromptNameChanged)
  Q_PROPERTY(
      QString newPromptText READ newPromptText WRITE setNewPromptText NOTIFY newPromptTextChanged)
  Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
  Q_PROPERTY(QString writingStyleKey READ writingStyleKey NOTIFY writingStyleKeyChanged)

 public:
  static constexpr const char* casualStyleKey = "casual";

  StyleSettingsViewModel(AppSettings& settings, TolvaneApiService& api, QObject* parent = nullptr);
  ~StyleSettingsViewModel() override;

  AppSettings& settings() const { return settings_; }

  const QList<StyleTemplateDTO>& styles() const { return styles_; }
  bool isLoading() const { return isLoading_; }
  bool loadFailed() const { return loadFailed_; }
  StyleTab selectedTab() const { return selectedTab_; }
  const QList<CustomPromptDTO>& customPrompts() const { return customPrompts_; }
  bool isLoadingCustomPrompts() const { return isLoadingCustomPrompts_; }
  bool showCreateSheet() const { return showCreateSheet_; }
  const std::optional<CustomPromptDTO>& editingPrompt() const { return editingPrompt_; }
  QString newPromptName() const { return newPromptName_; }
  QString newPromptText() const { return newPromptText_; }
  bool isLoggedIn() const;
  QString writingStyleKey() const;

  // Whether "保存" of either sheet may be pressed: the name holds more than blanks.
  bool canSavePrompt() const;
  bool isPresetSelected(const StyleTemplateDTO& style) const;
  bool isCustomPromptSelected(const CustomPromptDTO& prompt) const;
  static QString customStyleKey(const QString& promptId);

  void setShowCreateSheet(bool show);
  void setEditingPrompt(std::optional<CustomPromptDTO> prompt);
  void setNewPromptName(const QString& name);
  void setNewPromptText(const QString& text);

  // Each time the page is shown: opens the custom tab for a custom style, then loads presets.
  void handleAppear();
  // Starts the preset request unless one is in flight.
  void loadStyles();
  void selectTab(StyleTab tab);
  void selectPresetStyle(const QString& key);
  // Shows the settings window, then, on a later turn of the event loop, asks it for "账户"
  // (through ui::openSettingsSection, whose window shower the application installs).
  void goToLogin();

  // Custom prompts. Only the most recently started load applies its answer.
  QCoro::Task<> loadCustomPrompts();
  // The load of the custom tab: started each time the tab comes into view; leaving the tab
  // drops its answer unless a later load took over.
  void startCustomTabLoad();
  void cancelCustomTabLoad();
  void applyCustomPromptList(const std::optional<CustomPromptListDTO>& list);
  void selectCustomPrompt(const CustomPromptDTO& prompt);
  void startNewPrompt();
  // The saves of the form: each runs until the service answered it and the reload after it;
  // while one is under way, another (from either sheet) does nothing.
  void saveNewPrompt();
  void beginEditPrompt(const CustomPromptDTO& prompt);
  void saveEditedPrompt(const CustomPromptDTO& prompt);
  void removeCustomPrompt(const CustomPromptDTO& prompt);

  // The longest the preset request may take in total (60 s).
  void setRequestTimeout(int milliseconds) { requestTimeoutMs_ = milliseconds; }

 signals:
  void stylesChanged();
  void isLoadingChanged();
  void loadFailedChanged();
  void selectedTabChanged();
  void customPromptsChanged();
  void isLoadingCustomPromptsChanged();
  void showCreateSheetChanged();
  void editingPromptChanged();
  void newPromptNameChanged();
  void newPromptTextChanged();
  void isLoggedInChanged();
  void writingStyleKeyChanged();

 private:
  void setStyles(QList<StyleTemplateDTO> styles);
  void setLoading(bool value);
  void setLoadFailed(bool value);
  void setLoadingCustomPrompts(bool value);
  void forgetSessionPrompts();
  QCoro::Task<> fetchStyles();
  // Loads the list; applies it to `page` while that exists, else to the settings store only.
  static QCoro::Task<> reloadCustomPrompts(AppSettings& settings, TolvaneApiService& api,
                                           QPointer<StyleSettingsViewModel> page);
  // The cache of prompts and the fallback of a selection no longer listed.
  static void applyCustomPromptsToSettings(AppSettings& settings,
                                           const QList<CustomPromptDTO>& prompts);

  // Marks a save of the form under way until the guard goes.
  QScopeGuard<std::function<void()>> saveUnderWay();
  QCoro::Task<> createPrompt(QString name, QString text);
  QCoro::Task<> updatePrompt(CustomPromptDTO prompt, QString name, QString text);
  QCoro::Task<> deletePrompt(CustomPromptDTO prompt);

  AppSettings& settings_;
  TolvaneApiService& api_;
  QList<StyleTemplateDTO> styles_;
  bool isLoading_ = false;
  bool loadFailed_ = false;
  StyleTab selectedTab_ = StyleTab::preset;
  QList<CustomPromptDTO> customPrompts_;
  bool isLoadingCustomPrompts_ = false;
  bool showCreateSheet_ = false;
  std::optional<CustomPromptDTO> editingPrompt_;
  QString newPromptName_;
  QString newPromptText_;
  bool savingPrompt_ = false;

  quint64 latestLoad_ = 0;  // the last load this page started
  quint64 tabLoad_ = 0;     // the last load the custom tab started
  int requestTimeoutMs_ = 60000;
};

}  // namespace tolvane
