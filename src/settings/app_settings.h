#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/keychain.h"
#include "settings/hotkey_descriptor.h"
#include "settings/recognition_language.h"

namespace tolvane {

class UserDefaults;

// The one settings store. Lives on the main thread.
//
// Every property is loaded once, at construction, and written back on every assignment. Each
// setter stores the value, emits its NOTIFY signal and runs the property's write effect, also
// when the value repeats the current one.
class AppSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(HotkeyDescriptor activateHotkey READ activateHotkey WRITE setActivateHotkey NOTIFY
                 activateHotkeyChanged)
  Q_PROPERTY(
      QString asrModelPath READ asrModelPath WRITE setAsrModelPath NOTIFY asrModelPathChanged)
  Q_PROPERTY(QString llmSystemPrompt READ llmSystemPrompt WRITE setLlmSystemPrompt NOTIFY
                 llmSystemPromptChanged)
  Q_PROPERTY(double llmTimeoutSeconds READ llmTimeoutSeconds WRITE setLlmTimeoutSeconds NOTIFY
                 llmTimeoutSecondsChanged)
  Q_PROPERTY(QString writingStyleKey READ writingStyleKey WRITE setWritingStyleKey NOTIFY
                 writingStyleKeyChanged)
  Q_PROPERTY(
      bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(QString uiLanguage READ uiLanguage NOTIFY uiLanguageChanged)
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
  Q_PROPERTY(QString translateTargetLanguage READ translateTargetLanguage WRITE
                 setTranslateTargetLanguage NOTIFY translateTargetLanguageChanged)
  Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY authTokenChanged)

 public:
  // A locally kept custom prompt of the user's account.
  struct CustomPromptCacheEntry {
    QString id;
    QString name;
    QString promptText;
    friend bool operator==(const CustomPromptCacheEntry&, const CustomPromptCacheEntry&) = default;
  };

  // Sends the writing style (and the text of a selected custom prompt) to the cloud settings.
  using CloudSettingsUploader =
      std::function<void(const QString& writingStyle, const std::optional<QString>& customPrompt)>;

  static constexpr const char* suiteName = "group.cn.orvik.tolvane";
  static constexpr const char* keychainService = "cn.orvik.tolvane";
  static constexpr const char* tokenAccount = "authToken";

  // The process-wide store, built and loaded on first use.
  static AppSettings& shared();

  // Loads a store from `defaults`; without one, from the suite (or the standard defaults when
  // the suite cannot be opened).
  explicit AppSettings(std::shared_ptr<UserDefaults> defaults = nullptr, QObject* parent = nullptr);
  ~AppSettings() override;

  UserDefaults& defaults() const { return *defaults_; }

  HotkeyDescriptor activateHotkey() const { return activateHotkey_; }
  RecognitionLanguage recognitionLanguage() const { return recognitionLanguage_; }
  QString asrModelPath() const { return asrModelPath_; }
  QString llmSystemPrompt() const { return llmSystemPrompt_; }
  QList<CustomPromptCacheEntry> customPromptsCache() const { return customPromptsCache_; }
  double llmTimeoutSeconds() const { return llmTimeoutSeconds_; }
  QString writingStyleKey() const { return writingStyleKey_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  QString uiLanguage() const { return uiLanguage_; }
  QString authToken() const { return authToken_; }
  QString userId() const { return userId_; }
  QString username() const { return username_; }
  std::optional<HotkeyDescriptor> translateHotkey() const { return translateHotkey_; }
  QString translateTargetLanguage() const { return translateTargetLanguage_; }

  void setActivateHotkey(const HotkeyDescriptor& hotkey);
  void setRecognitionLanguage(RecognitionLanguage language);
  void setAsrModelPath(const QString& path);
  void setLlmSystemPrompt(const QString& prompt);
  void setCustomPromptsCache(const QList<CustomPromptCacheEntry>& cache);
  void setLlmTimeoutSeconds(double seconds);
  void setWritingStyleKey(const QString& key);
  // Stores the choice and registers or unregisters the login item, off this thread; the outcome
  // is logged.
  void setLaunchAtLogin(bool enabled);
  // Waits until the login item changes made so far are applied. For the way out of the process,
  // and for tests that read the autostart entry.
  static void flushLaunchAtLogin();
  // The custom prompts kept here (the cache, and the prompt text last pulled from the cloud
  // settings) and a pending upload belong to the session they came with: every change of the
  // token to another value drops them, without an upload, and then emits sessionChanged().
  void setAuthToken(const QString& token);
  void setUserId(const QString& id);
  void setUsername(const QString& name);
  void setTranslateHotkey(const std::optional<HotkeyDescriptor>& hotkey);
  void setTranslateTargetLanguage(const QString& language);

  // Session: signed in while the token, trimmed of spaces and tabs, is not empty.
  bool isLoggedIn() const;
  // Changes whenever the token is set (sign-in, sign-out, expiry): an answer to a request sent
  // under another value belongs to a session that has ended.
  quint64 sessionSerial() const { return sessionSerial_; }
  // Whether a token may be used in a request: it holds no control characters, which would break
  // out of the request header. A stored token that fails is not loaded at start.
  static bool isUsableToken(const QString& token);
  // Ends the session: empties token, user id and user name, then posts authChanged.
  void clearSession();

  // Keychain helpers; always the service "cn.orvik.tolvane". The keychain may wait for the
  // person (a keyring that asks for its password), so none of them waits for it: saves, deletes
  // and loads run on the keychain's queue, one after another in the order asked, and a load
  // answers on this thread once the keychain did (`reach`: whether the keychain answered, or the
  // item is there but the person left its keyring locked, or the keychain answered with an error,
  // or no keychain answered).
  using KeychainAnswer =
      std::function<void(const std::optional<QString>& value, Keychain::Reach reach)>;
  void keychainSave(const QString& account, const QString& value);
  void keychainLoad(const QString& account, KeychainAnswer answer);
  void keychainDelete(const QString& account);
  // The token saved by an earlier run has been read from the keychain (or found missing or
  // locked). Until then the session is that of a signed-out user.
  bool isSessionLoaded() const { return sessionLoaded_; }
  // Waits until the keychain work asked so far is done, at most `timeout`; true when it is.
  static bool waitForKeychain(std::chrono::milliseconds timeout);
  // For the way out of the process: offers the keychain what it could not take while it did not
  // answer, and gives it a moment to finish what was asked. What still waits then (a prompt on
  // screen, a keychain that does not answer) is left as it is, never withdrawn, and ends with the
  // process. A sign-in that the next start will not find (neither the keychain nor the settings
  // file holds its token) is logged as lost.
  static void finishKeychain();

  // The prompt text of the first cached custom prompt with this id.
  std::optional<QString> customPromptText(const QString& id) const;
  // The custom-prompt id of a writing-style key "custom:<id>"; nothing for a preset key.
  static std::optional<QString> customPromptId(const QString& writingStyleKey);

  // Whether a speech model is available, computed on every read.
  bool isSpeechModelAvailable() const;
  // The recognizer's ready flag, consulted when no complete model folder is found.
  void setRecognizerReadyProvider(std::function<bool()> provider);

  // Debounced upload of the writing style; the cloud client installs the uploader.
  void scheduleCloudSync();
  void setCloudSettingsUploader(CloudSettingsUploader uploader);
  void setCloudSyncDelay(std::chrono::milliseconds delay);
  bool isCloudSyncPending() const { return syncWorkItem_.isActive(); }

 signals:
  void activateHotkeyChanged();
  void recognitionLanguageChanged();
  void asrModelPathChanged();
  void llmSystemPromptChanged();
  void customPromptsCacheChanged();
  void llmTimeoutSecondsChanged();
  void writingStyleKeyChanged();
  void launchAtLoginChanged();
  void uiLanguageChanged();
  void authTokenChanged();
  void sessionChanged();
  // The token saved by an earlier run has been read (isSessionLoaded); emitted once.
  void sessionLoaded();
  void userIdChanged();
  void usernameChanged();
  void translateHotkeyChanged();
  void translateTargetLanguageChanged();

 private:
  void loadAuthToken();
  void takeStoredToken(const std::optional<QString>& stored, Keychain::Reach reach,
                       const QString& plain, quint64 serialAtLoad);
  // Saves a token found in the settings file, and removes it there once the keychain holds it.
  void movePlainToken(const QString& token);
  void loadCustomPromptsCache();
  void forgetSessionCopies();
  void applyLaunchAtLogin();
  void performCloudSync();

  std::shared_ptr<UserDefaults> defaults_;
  HotkeyDescriptor activateHotkey_{HotkeyDescriptor::fnKeyCode, 0};
  RecognitionLanguage recognitionLanguage_ = RecognitionLanguage::chineseSimplified;
  QString asrModelPath_;
  QString llmSystemPrompt_;
  QList<CustomPromptCacheEntry> customPromptsCache_;
  double llmTimeoutSeconds_ = 10.0;
  QString writingStyleKey_ = QStringLiteral("casual");
  bool launchAtLogin_ = false;
  QString uiLanguage_ = QStringLiteral("auto");
  QString authToken_;
  quint64 sessionSerial_ = 0;
  bool sessionLoaded_ = false;
  QString userId_;
  QString username_;
  std::optional<HotkeyDescriptor> translateHotkey_ =
      HotkeyDescriptor{HotkeyDescriptor::leftOptionKeyCode, 0};
  QString translateTargetLanguage_ = QStringLiteral("English");

  QTimer syncWorkItem_;
  CloudSettingsUploader cloudSettingsUploader_;
  std::function<bool()> recognizerReady_;
};

}  // namespace tolvane
