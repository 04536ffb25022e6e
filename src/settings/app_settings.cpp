#include "settings/app_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <atomic>

#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/login_item.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "settings/model_file.h"
#include "settings/notifications.h"

namespace tolvane {
namespace {

namespace Keys {
const QString activateHotkey = QStringLiteral("activateHotkey");
const QString recognitionLanguage = QStringLiteral("recognitionLanguage");
const QString asrModelPath = QStringLiteral("asrModelPath");
const QString llmSystemPrompt = QStringLiteral("llmSystemPrompt");
const QString customPromptsCache = QStringLiteral("custom_prompts_cache");
const QString llmTimeoutSeconds = QStringLiteral("llmTimeoutSeconds");
const QString writingStyleKey = QStringLiteral("writingStyleKey");
const QString legacyWritingStyle = QStringLiteral("aiWritingStyle");
const QString launchAtLogin = QStringLiteral("launchAtLogin");
const QString uiLanguage = QStringLiteral("uiLanguage");
const QString authToken = QStringLiteral("authToken");
const QString userId = QStringLiteral("userId");
const QString username = QStringLiteral("username");
const QString translateHotkey = QStringLiteral("translateHotkey");
const QString translateTargetLanguage = QStringLiteral("translateTargetLanguage");
}  // namespace Keys

const QString kCustomStylePrefix = QStringLiteral("custom:");

// Registers and unregisters the login item off the main thread, one change after another; lives
// until the process ends (the quit waits for it through AppSettings::flushLaunchAtLogin).
SerialQueue& loginItemQueue() {
  static auto* queue = new SerialQueue(QStringLiteral("cn.orvik.tolvane.loginItem"));
  return *queue;
}

// The keychain's work, off the main thread: the keychain may wait for the person. One after
// another, in the order asked; lives until the process ends (the quit ends it through
// AppSettings::finishKeychain).
SerialQueue& keychainQueue() {
  static auto* queue = new SerialQueue(QStringLiteral("cn.orvik.tolvane.keychain"));
  return *queue;
}

// Saves of the session's token asked for and not yet done.
std::atomic<int> gSavesUnfinished{0};
// The keychain answered the last save of the token without taking it (the person declined to
// make or to unlock the keyring); set on the keychain's queue, and cleared there as a load
// begins.
std::atomic<bool> gSaveRefused{false};
// Where the next start finds the session of this run: nowhere (signed out), in the settings file
// (a token an older version left there, which stays until the keychain holds it), or in the
// keychain once the keychain took it.
enum class SessionHome { none, settingsFile, keychain };
std::atomic<SessionHome> gSessionHome{SessionHome::none};

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<QList<AppSettings::CustomPromptCacheEntry>> decodeCache(const QByteArray& bytes) {
  const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!json.is_array()) return std::nullopt;
  QList<AppSettings::CustomPromptCacheEntry> entries;
  for (const auto& item : json) {
    if (!item.is_object()) return std::nullopt;
    QString fields[3];
    const char* names[3] = {"id", "name", "promptText"};
    for (int i = 0; i < 3; ++i) {
      const auto it = item.find(names[i]);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      fields[i] = QString::fromStdString(it->get<std::string>());
    }
    entries.append({fields[0], fields[1], fields[2]});
  }
  return entries;
}

QByteArray encodeCache(const QList<AppSettings::CustomPromptCacheEntry>& entries) {
  nlohmann::json json = nlohmann::json::array();
  for (const auto& entry : entries) {
    json.push_back({{"id", entry.id.toStdString()},
                    {"name", entry.name.toStdString()},
                    {"promptText", entry.promptText.toStdString()}});
  }
  return QByteArray::fromStdString(json.dump());
}

// The keychain item of an account, in both keychains; these wait for the keychain and run on
// its queue.
void deleteItems(Keychain& keychain, const QString& account) {
  const QString service = QString::fromLatin1(AppSettings::keychainService);
  keychain.remove(service, account, Keychain::Store::Current);
  keychain.remove(service, account, Keychain::Store::Legacy);
}

bool saveItem(Keychain& keychain, const QString& account, const QByteArray& bytes) {
  deleteItems(keychain, account);
  Keychain::Reach reach = Keychain::Reach::answered;
  const bool saved = keychain.add(QString::fromLatin1(AppSettings::keychainService), account, bytes,
                                  Keychain::Store::Current, &reach);
  gSaveRefused = reach == Keychain::Reach::locked || reach == Keychain::Reach::refused;
  return saved;
}

// The item's text, a legacy item moved to the current keychain on the way. A keychain that could
// not be read (the person declined to unlock it, or it did not answer) is not asked again.
std::optional<QString> loadItem(Keychain& keychain, const QString& account,
                                Keychain::Reach& reach) {
  const QString service = QString::fromLatin1(AppSettings::keychainService);
  if (const auto current = keychain.find(service, account, Keychain::Store::Current, &reach)) {
    return strictUtf8(*current);
  }
  if (reach != Keychain::Reach::answered) return std::nullopt;
  if (const auto legacy = keychain.find(service, account, Keychain::Store::Legacy, &reach)) {
    if (const auto text = strictUtf8(*legacy)) {
      saveItem(keychain, account, text->toUtf8());
      keychain.remove(service, account, Keychain::Store::Legacy);
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace

AppSettings& AppSettings::shared() {
  static AppSettings* settings = new AppSettings;  // lives until the process ends
  return *settings;
}

AppSettings::AppSettings(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
  if (!defaults_) defaults_ = UserDefaults::suite(QString::fromLatin1(suiteName));
  if (!defaults_) defaults_ = UserDefaults::standard();

  syncWorkItem_.setSingleShot(true);
  // Never earlier than the delay: a coarse timer may end up to 5 % early.
  syncWorkItem_.setTimerType(Qt::PreciseTimer);
  syncWorkItem_.setInterval(std::chrono::seconds(1));
  connect(&syncWorkItem_, &QTimer::timeout, this, &AppSettings::performCloudSync);

  if (const auto data = defaults_->data(Keys::activateHotkey)) {
    if (const auto hotkey = HotkeyDescriptor::fromJson(*data)) activateHotkey_ = *hotkey;
  }
  if (defaults_->string(Keys::recognitionLanguage).value_or(QStringLiteral("zh-Hans")) ==
      QLatin1String("en")) {
    recognitionLanguage_ = RecognitionLanguage::english;
  }
  asrModelPath_ = defaults_->string(Keys::asrModelPath).value_or(QString());
  llmSystemPrompt_ = defaults_->string(Keys::llmSystemPrompt).value_or(QString());
  llmTimeoutSeconds_ = defaults_->number(Keys::llmTimeoutSeconds).value_or(10.0);
  if (const auto style = defaults_->string(Keys::writingStyleKey); style && !style->isEmpty()) {
    writingStyleKey_ = *style;
  } else if (const auto legacy = defaults_->string(Keys::legacyWritingStyle)) {
    writingStyleKey_ = *legacy;
  }
  launchAtLogin_ = defaults_->boolean(Keys::launchAtLogin).value_or(false);
  uiLanguage_ = defaults_->string(Keys::uiLanguage).value_or(QStringLiteral("auto"));
  loadAuthToken();
  userId_ = defaults_->string(Keys::userId).value_or(QString());
  username_ = defaults_->string(Keys::username).value_or(QString());
  // Read as a plain descriptor: a stored null gives the default key, not "no key".
  if (const auto data = defaults_->data(Keys::translateHotkey)) {
    if (const auto hotkey = HotkeyDescriptor::fromJson(*data)) translateHotkey_ = *hotkey;
  }
  translateTargetLanguage_ =
      defaults_->string(Keys::translateTargetLanguage).value_or(QStringLiteral("English"));
  loadCustomPromptsCache();
}

// The keychain's answers to this store are delivered before it goes.
AppSettings::~AppSettings() {
  keychainQueue().sync([] {});
}

// --- Write effects -------------------------------------------------------------------------

void AppSettings::setActivateHotkey(const HotkeyDescriptor& hotkey) {
  activateHotkey_ = hotkey;
  emit activateHotkeyChanged();
  defaults_->setData(Keys::activateHotkey, hotkey.toJson());
}

void AppSettings::setRecognitionLanguage(RecognitionLanguage language) {
  recognitionLanguage_ = language;
  emit recognitionLanguageChanged();
  defaults_->setString(Keys::recognitionLanguage, rawValue(language));
  NotificationCenter::defaultCenter().post(Notifications::languageChanged);
}

void AppSettings::setAsrModelPath(const QString& path) {
  asrModelPath_ = path;
  emit asrModelPathChanged();
  defaults_->setString(Keys::asrModelPath, path);
}

void AppSettings::setLlmSystemPrompt(const QString& prompt) {
  llmSystemPrompt_ = prompt;
  emit llmSystemPromptChanged();
  defaults_->setString(Keys::llmSystemPrompt, prompt);
  scheduleCloudSync();
}

void AppSettings::setCustomPromptsCache(const QList<CustomPromptCacheEntry>& cache) {
  customPromptsCache_ = cache;
  emit customPromptsCacheChanged();
  defaults_->setData(Keys::customPromptsCache, encodeCache(cache));
}

void AppSettings::setLlmTimeoutSeconds(double seconds) {
  llmTimeoutSeconds_ = seconds;
  emit llmTimeoutSecondsChanged();
  defaults_->setDouble(Keys::llmTimeoutSeconds, seconds);
}

void AppSettings::setWritingStyleKey(const QString& key) {
  writingStyleKey_ = key;
  emit writingStyleKeyChanged();
  defaults_->setString(Keys::writingStyleKey, key);
  defaults_->setString(Keys::legacyWritingStyle, key);
  scheduleCloudSync();
}

void AppSettings::setLaunchAtLogin(bool enabled) {
  launchAtLogin_ = enabled;
  emit launchAtLoginChanged();
  defaults_->setBool(Keys::launchAtLogin, enabled);
  applyLaunchAtLogin();
}

void AppSettings::setAuthToken(const QString& token) {
  const bool otherSession = token != authToken_;
  authToken_ = token;
  ++sessionSerial_;
  emit authTokenChanged();
  gSessionHome = token.isEmpty() ? SessionHome::none : SessionHome::keychain;
  if (token.isEmpty()) {
    keychainDelete(QString::fromLatin1(tokenAccount));
  } else {
    keychainSave(QString::fromLatin1(tokenAccount), token);
  }
  defaults_->remove(Keys::authToken);
  if (otherSession) forgetSessionCopies();
}

void AppSettings::setUserId(const QString& id) {
  userId_ = id;
  emit userIdChanged();
  defaults_->setString(Keys::userId, id);
}

void AppSettings::setUsername(const QString& name) {
  username_ = name;
  emit usernameChanged();
  defaults_->setString(Keys::username, name);
}

void AppSettings::setTranslateHotkey(const std::optional<HotkeyDescriptor>& hotkey) {
  translateHotkey_ = hotkey;
  emit translateHotkeyChanged();
  defaults_->setData(Keys::translateHotkey, HotkeyDescriptor::optionalToJson(hotkey));
}

void AppSettings::setTranslateTargetLanguage(const QString& language) {
  translateTargetLanguage_ = language;
  emit translateTargetLanguageChanged();
  defaults_->setString(Keys::translateTargetLanguage, language);
}

// --- Launch at login -----------------------------------------------------------------------

void AppSettings::applyLaunchAtLogin() {
  QString error;
  LoginItem& item = LoginItem::shared();
  if (launchAtLogin_ && !item.canRegister(error)) {
    // Nothing could start this program at login: the setting goes back to off.
    Log::error(QStringLiteral("[Tolvane] ⚠️ 开机自启设置失败: ") + error);
    launchAtLogin_ = false;
    emit launchAtLoginChanged();
    defaults_->setBool(Keys::launchAtLogin, false);
    return;
  }
  // The entry is written or removed on the login item's queue, in the order of the changes, so
  // that a slow disk never holds this thread; the outcome is logged there.
  loginItemQueue().async([&item, enable = launchAtLogin_] {
    QString error;
    const bool ok = enable ? item.registerApp(error) : item.unregisterApp(error);
    if (!ok) {
      Log::error(QStringLiteral("[Tolvane] ⚠️ 开机自启设置失败: ") + error);
    } else if (enable) {
      Log::write(QStringLiteral("[Tolvane] ✅ 已注册开机自启"));
    } else {
      Log::write(QStringLiteral("[Tolvane] ✅ 已取消开机自启"));
    }
  });
}

void AppSettings::flushLaunchAtLogin() {
  loginItemQueue().sync([] {});
}

// --- Session and keychain ------------------------------------------------------------------

void AppSettings::loadAuthToken() {
  const QString plain = defaults_->string(Keys::authToken).value_or(QString());
  keychainLoad(QString::fromLatin1(tokenAccount),
               [this, plain, serial = sessionSerial_](const std::optional<QString>& stored,
                                                      Keychain::Reach reach) {
                 takeStoredToken(stored, reach, plain, serial);
               });
}

void AppSettings::takeStoredToken(const std::optional<QString>& stored, Keychain::Reach reach,
                                  const QString& plain, quint64 serialAtLoad) {
  // A session begun meanwhile (a sign-in) is newer than the stored one, and stays.
  const bool current = sessionSerial_ == serialAtLoad;
  const auto refuse = [] {
    Log::error(
        QStringLiteral("[Tolvane] ⚠️ "
                       "已保存的登录凭据含有控制字符，已忽略，请重新登录"));
  };
  if (reach == Keychain::Reach::locked) {
    // The item stays where it is: the next start asks again.
    Log::error(
        QStringLiteral("[Tolvane] ⚠️ "
                       "系统密钥环已锁定，无法读取已保存的登录信息"));
  }
  // The keychain's token wins over one an older version left in the settings file. That one
  // leaves the file only once the keychain holds a token: it is moved there when the keychain
  // answered without one, and stays for the next start when the keychain could not be read (the
  // person is not asked a second time) or the move did not end in the keychain.
  QString token;
  bool plainStays = false;
  if (stored && !stored->isEmpty()) {
    if (isUsableToken(*stored)) {
      token = *stored;
    } else {
      refuse();
    }
  } else if (!plain.isEmpty()) {
    if (isUsableToken(plain)) {
      token = plain;
      plainStays = true;
      if (current && reach == Keychain::Reach::answered) movePlainToken(plain);
    } else {
      refuse();
    }
  }
  if (!plainStays) defaults_->remove(Keys::authToken);
  sessionLoaded_ = true;
  if (current && !token.isEmpty()) {
    // The session of the earlier run, with the custom prompts kept for it.
    authToken_ = token;
    ++sessionSerial_;
    gSessionHome = plainStays ? SessionHome::settingsFile : SessionHome::keychain;
    emit authTokenChanged();
    NotificationCenter::defaultCenter().post(Notifications::authChanged);
  }
  emit sessionLoaded();
}

void AppSettings::movePlainToken(const QString& token) {
  keychainQueue().async([&keychain = Keychain::shared(), defaults = defaults_,
                         account = QString::fromLatin1(tokenAccount), bytes = token.toUtf8()] {
    if (saveItem(keychain, account, bytes)) defaults->remove(Keys::authToken);
  });
}

bool AppSettings::isUsableToken(const QString& token) {
  return !containsControlCharacters(token);
}

bool AppSettings::isLoggedIn() const {
  return !trimmedOfHorizontalBlanks(authToken_).isEmpty();
}

void AppSettings::clearSession() {
  setAuthToken(QString());
  setUserId(QString());
  setUsername(QString());
  NotificationCenter::defaultCenter().post(Notifications::authChanged);
}

void AppSettings::forgetSessionCopies() {
  // An upload scheduled under the ended session would carry its choice to the next one.
  syncWorkItem_.stop();
  if (!customPromptsCache_.isEmpty()) setCustomPromptsCache({});
  if (!llmSystemPrompt_.isEmpty()) {
    llmSystemPrompt_.clear();  // not through the setter: nothing is uploaded
    emit llmSystemPromptChanged();
    defaults_->setString(Keys::llmSystemPrompt, QString());
  }
  emit sessionChanged();
}

void AppSettings::keychainDelete(const QString& account) {
  keychainQueue().async(
      [&keychain = Keychain::shared(), account] { deleteItems(keychain, account); });
}

void AppSettings::keychainSave(const QString& account, const QString& value) {
  ++gSavesUnfinished;
  keychainQueue().async([&keychain = Keychain::shared(), account, bytes = value.toUtf8()] {
    saveItem(keychain, account, bytes);
    --gSavesUnfinished;
  });
}

void AppSettings::keychainLoad(const QString& account, KeychainAnswer answer) {
  // This store waits for its answers as it goes, so it is there to take them.
  keychainQueue().async(
      [this, &keychain = Keychain::shared(), account, answer = std::move(answer)] {
        Keychain::Reach reach = Keychain::Reach::answered;
        gSaveRefused = false;
        const std::optional<QString> value = loadItem(keychain, account, reach);
        QMetaObject::invokeMethod(
            this, [answer, value, reach] { answer(value, reach); }, Qt::QueuedConnection);
      });
}

bool AppSettings::waitForKeychain(std::chrono::milliseconds timeout) {
  return keychainQueue().drain(timeout);
}

void AppSettings::finishKeychain() {
  using namespace std::chrono_literals;
  Keychain& keychain = Keychain::shared();
  keychainQueue().async([&keychain] { keychain.saveKeptSecrets(); });
  // A keychain that answers is done in a moment. A call that waits for the person (a prompt on
  // screen) or for a keychain that does not answer is left where it is and ends with the
  // process: the quit never waits for it, and never withdraws it (a keyring told to withdraw an
  // unlock under way may end itself, and every secret of the person's session with it).
  waitForKeychain(500ms);
  // The sign-in is lost when the next start will not find it: neither the keychain holds it nor
  // the settings file.
  if (gSessionHome == SessionHome::keychain &&
      (gSavesUnfinished > 0 || gSaveRefused || keychain.keepsUnsavedSecrets())) {
    Log::error(
        QStringLiteral("[Tolvane] ⚠️ "
                       "系统密钥环未在退出前完成保存，本次登录未能保存，下次启动需要重新登录"));
  }
}

// --- Custom prompts and the cloud upload ---------------------------------------------------

void AppSettings::loadCustomPromptsCache() {
  const auto data = defaults_->data(Keys::customPromptsCache);
  if (!data) return;
  if (const auto entries = decodeCache(*data)) setCustomPromptsCache(*entries);
}

std::optional<QString> AppSettings::customPromptText(const QString& id) const {
  for (const auto& entry : customPromptsCache_) {
    if (entry.id == id) return entry.promptText;
  }
  return std::nullopt;
}

std::optional<QString> AppSettings::customPromptId(const QString& writingStyleKey) {
  if (!writingStyleKey.startsWith(kCustomStylePrefix)) return std::nullopt;
  return writingStyleKey.mid(kCustomStylePrefix.size());
}

void AppSettings::scheduleCloudSync() {
  if (!isLoggedIn()) return;
  syncWorkItem_.start();  // restarts a pending upload's delay
}

void AppSettings::setCloudSettingsUploader(CloudSettingsUploader uploader) {
  cloudSettingsUploader_ = std::move(uploader);
}

void AppSettings::setCloudSyncDelay(std::chrono::milliseconds delay) {
  syncWorkItem_.setInterval(delay);
}

void AppSettings::performCloudSync() {
  const QString style = writingStyleKey_;
  std::optional<QString> prompt;
  if (const auto id = customPromptId(style)) prompt = customPromptText(*id);
  if (cloudSettingsUploader_) cloudSettingsUploader_(style, prompt);
}

// --- Speech model --------------------------------------------------------------------------

bool AppSettings::isSpeechModelAvailable() const {
  static const char* const kRequired[] = {"encoder.onnx", "decoder.onnx", "joiner.onnx",
                                          "tokens.txt"};
  const auto holdsAll = [](const QString& folder) {
    for (const char* name : kRequired) {
      if (!isModelFile(QDir(folder).filePath(QString::fromLatin1(name)))) return false;
    }
    return true;
  };
  if (!asrModelPath_.isEmpty()) return holdsAll(asrModelPath_);
  const QString resources = Paths::resources();
  if (QFileInfo(resources).isDir() && holdsAll(resources)) return true;
  return recognizerReady_ && recognizerReady_();
}

void AppSettings::setRecognizerReadyProvider(std::function<bool()> provider) {
  recognizerReady_ = std::move(provider);
}

}  // namespace tolvane
