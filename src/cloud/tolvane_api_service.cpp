/*
 * Client for the service's HTTP API, built on a ServiceConnection. Each call builds its URL from
 * the base URL, "/api/v1" and a path, and serialises its JSON body. Authenticated calls also
 * attach the stored token, the device identifier and the settings as the session. The replies
 * become results for sign-in, account, custom prompts, synchronised settings and the update check.
 * Sign-in stores the token in AppSettings, and a 401 or 403 on the account clears it. Two refusal
 * flags record whether the cloud settings were too large to download or upload; they are cleared
 * when the token changes and signalled only on change. Large dictionary bodies are written and
 * decoded off the calling thread.
 */
#include "cloud/tolvane_api_service.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUuid>

#include "cloud/api_decoder.h"
#include "platform/background_work.h"
#include "platform/device_identity.h"
#include "platform/log.h"
#include "settings/app_settings.h"

namespace tolvane {
namespace {

// Put before the localized description of a failed exchange in sign-in results.
const QString kNetworkErrorPrefix = QStringLiteral("网络错误：");
// Shown when an exchange completed without an HTTP status.
const QString kNoHttpResponse = QStringLiteral("请求失败");

// A path segment for an id chosen by the service: percent-encoded, never "." or "..".
std::optional<QString> idSegment(const QString& id) {
  // Empty ids and "." or ".." are refused because they would not name a single segment under the
  // path. Every other id is percent-encoded, so "a/b" becomes "a%2Fb".
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Passed to succeeded, which logs it and yields false; nothing is sent.
ApiError invalidIdError(const QString& id) {
  const QString text = QStringLiteral("无效的提示词 ID \"%1\"").arg(id);
  return ApiError{ApiError::Kind::badUrl, text, text};
}

// QString::toStdString gives UTF-8, which the json value keeps as it is.
nlohmann::json text(const QString& value) {
  return value.toStdString();
}

// Uses the same texts as ServiceConnection's session check, so both ways of dropping an answer
// read alike.
ApiError sessionEndedError() {
  return ApiError{ApiError::Kind::cancelled,
                  QStringLiteral("the session ended before the answer arrived; dropped"),
                  QStringLiteral("登录状态已变化，应答已忽略。")};
}

}  // namespace

// dump uses the strict error handler, so a string that is not valid UTF-8 throws. The message is
// kept and later reported as a serialization error.
TolvaneApiService::SerializedBody TolvaneApiService::serializedBody(const nlohmann::json& body) {
  try {
    return {QByteArray::fromStdString(body.dump()), std::nullopt};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, QString::fromUtf8(e.what())};
  }
}

TolvaneApiService::SerializedBody TolvaneApiService::serializedBody(nlohmann::json&& body) {
  // Written straight into the array the request sends: a body may be megabytes.
  class ByteArrayOutput : public nlohmann::detail::output_adapter_protocol<char> {
   public:
    explicit ByteArrayOutput(QByteArray& out) : out_(out) {}
    void write_character(char c) override { out_.append(c); }
    void write_characters(const char* s, std::size_t length) override {
      out_.append(s, qsizetype(length));
    }

   private:
    QByteArray& out_;
  };
  try {
    QByteArray text;
    // The space indent character and the strict handler match what dump would use, so invalid
    // UTF-8 throws here too.
    nlohmann::detail::serializer<nlohmann::json> serializer(
        std::make_shared<ByteArrayOutput>(text), ' ', nlohmann::json::error_handler_t::strict);
    // Writes compact output (no pretty printing, no ASCII escaping, no indent) into `text`.
    serializer.dump(body, false, false, 0);
    // The caller's json tree is freed before returning, so the tree and its text are not both held
    // past this point.
    body = nullptr;
    return {std::move(text), std::nullopt};
  } catch (const nlohmann::json::exception& e) {
    return {std::nullopt, QString::fromUtf8(e.what())};
  }
}

// Created once on first use and never deleted, so its destructor does not run for this instance.
TolvaneApiService& TolvaneApiService::shared() {
  static TolvaneApiService* service = new TolvaneApiService(AppSettings::shared());
  return *service;
}

// The base URL is read once here; changing the environment variable later has no effect on this
// object.
TolvaneApiService::TolvaneApiService(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), baseURL_(baseURL()) {
  // The settings store's debounced upload of the writing style goes through this client.
  settings_.setCloudSettingsUploader(
      [this](const QString& writingStyle, const std::optional<QString>& customPrompt) {
        // Called with no dictionary, so the body is small and is written on this thread.
        updateCloudSettings(writingStyle, customPrompt, std::nullopt);  // result not needed
      });
  // What was refused belongs to the session that ended.
  connect(&settings_, &AppSettings::authTokenChanged, this, [this] { setRefusals(false, false); });
}

// Emits only when a flag actually changes, so repeated calls with the same values are silent.
void TolvaneApiService::setRefusals(bool download, bool upload) {
  if (download == downloadRefused_ && upload == uploadRefused_) return;
  downloadRefused_ = download;
  uploadRefused_ = upload;
  emit cloudSettingsRefusalChanged();
}

TolvaneApiService::~TolvaneApiService() {
  // The uploader lambda captures this object, so it is removed before the object goes away.
  settings_.setCloudSettingsUploader(nullptr);
}

QString TolvaneApiService::baseURL() {
  const QString overridden = qEnvironmentVariable("TOLVANE_API_BASE_URL");
  return overridden.isEmpty() ? QStringLiteral(TOLVANE_DEFAULT_API_BASE_URL) : overridden;
}

QString TolvaneApiService::requestUrlText(const QString& baseURL, const QString& path) {
  qsizetype begin = 0, end = baseURL.size();
  while (begin < end && baseURL[begin] == '/') ++begin;
  while (end > begin && baseURL[end - 1] == '/') --end;
  return baseURL.mid(begin, end - begin) + QStringLiteral("/api/v1") + path;
}

Result<QUrl> TolvaneApiService::requestUrl(const QString& baseURL, const QString& path) {
  const QString text = requestUrlText(baseURL, path);
  // A relative or host-less result is refused as badUrl before anything is sent.
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    return ApiError{ApiError::Kind::badUrl, QStringLiteral("bad URL: ") + text,
                    QStringLiteral("URL 无效。")};
  }
  return url;
}

// --- Requests ------------------------------------------------------------------------------

QCoro::Task<Result<ApiReply>> TolvaneApiService::postJSON(QString path, nlohmann::json body,
                                                          bool auth) {
  co_return co_await send("POST", std::move(path), std::move(body), auth);
}

QCoro::Task<Result<ApiReply>> TolvaneApiService::getJSON(QString path, bool auth) {
  co_return co_await send("GET", std::move(path), std::nullopt, auth);
}

QCoro::Task<Result<ApiReply>> TolvaneApiService::putJSON(QString path, nlohmann::json body,
                                                         bool auth) {
  co_return co_await send("PUT", std::move(path), std::move(body), auth);
}

QCoro::Task<Result<ApiReply>> TolvaneApiService::deleteRequest(QString path, bool auth) {
  co_return co_await send("DELETE", std::move(path), std::nullopt, auth);
}

// The body is written here through the const overload. A serialization failure is carried in
// SerializedBody and reported by sendSerialized.
QCoro::Task<Result<ApiReply>> TolvaneApiService::send(
    QByteArray method, QString path, std::optional<nlohmann::json> body, bool auth,
    std::optional<qint64> maxAnswerBytes, std::optional<std::chrono::milliseconds> timeout) {
  SerializedBody serialized;
  if (body) serialized = serializedBody(*body);
  co_return co_await sendSerialized(std::move(method), std::move(path), serialized, auth,
                                    maxAnswerBytes, timeout);
}

QCoro::Task<Result<ApiReply>> TolvaneApiService::sendSerialized(
    QByteArray method, QString path, SerializedBody body, bool auth,
    std::optional<qint64> maxAnswerBytes, std::optional<std::chrono::milliseconds> timeout) {
  // A bad URL is reported before a body that failed to serialize.
  auto url = requestUrl(baseURL_, path);
  if (!url) co_return url.error();

  ServiceRequest request;
  request.method = std::move(method);
  request.url = url.value();
  request.timeout = timeout.value_or(requestTimeout_);
  request.maxAnswerBytes = maxAnswerBytes;
  // A body that could not be written becomes a serialization error without any network exchange.
  if (body.error) co_return ApiError{ApiError::Kind::serialization, *body.error, *body.error};
  request.jsonBody = std::move(body.bytes);
  // Unauthenticated calls carry no token, device id or session, so a session change never drops
  // their answers.
  if (auth) {
    request.bearerToken = settings_.authToken();  // used exactly as stored
    request.deviceId = deviceIdentifier();
    request.session = &settings_;
  }
  co_return co_await connection_.send(std::move(request));
}

// --- Device identity and session -----------------------------------------------------------

QString TolvaneApiService::deviceName() {
  // Cached for the object's lifetime. Falls back to "Mac" when the host name is missing or empty.
  if (deviceName_.isEmpty()) {
    const auto host = DeviceIdentity::shared().hostName();
    deviceName_ = host && !host->isEmpty() ? *host : QStringLiteral("Mac");
  }
  return deviceName_;
}

QString TolvaneApiService::deviceIdentifier() {
  // Computed once as the SHA-256 of the machine id plus the device name, written as 64 lowercase
  // hex characters. Without a machine id, a random UUID is used, so the value then holds only for
  // this object's lifetime.
  if (deviceIdentifier_.isEmpty()) {
    const auto machine = DeviceIdentity::shared().machineId();
    const QString machineText = machine && !machine->isEmpty()
                                    ? *machine
                                    : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray digest =
        QCryptographicHash::hash((machineText + deviceName()).toUtf8(), QCryptographicHash::Sha256);
    deviceIdentifier_ = QString::fromLatin1(digest.toHex());
  }
  return deviceIdentifier_;
}

// Returns the string "detail" of a JSON object answer. Any other shape gives nullopt, and the
// caller then falls back to a status text.
std::optional<QString> TolvaneApiService::parseErrorDetail(const QByteArray& body) {
  const auto parsed = api::parseAnswer(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& json = parsed.value();
  const auto detail = json.find("detail");
  if (detail == json.end() || !detail->is_string()) return std::nullopt;
  return QString::fromStdString(detail->get<std::string>());
}

void TolvaneApiService::storeSession(const TokenResponse& response) {
  // An unusable token is logged and nothing is stored; the previous session stays as it was.
  if (!AppSettings::isUsableToken(response.accessToken)) {
    Log::error(QStringLiteral("[API] StoreSession error: the token holds control characters"));
    return;
  }
  settings_.setAuthToken(response.accessToken);
  settings_.setUserId(response.userId);
  settings_.setUsername(response.username);
}

// --- Account -------------------------------------------------------------------------------

QCoro::Task<SignInResult> TolvaneApiService::sendSmsCode(QString phone) {
  // Bodies are built before the co_await: GCC 12 mishandles literals in an awaited call.
  nlohmann::json body = {{"phone", text(phone)}};
  // Unauthenticated: no session exists yet when a code is requested.
  const auto reply = co_await postJSON(QStringLiteral("/auth/sms/send"), std::move(body), false);
  if (!reply) {
    Log::error(QStringLiteral("[API] SendSmsCode error: ") + reply.error().description);
    co_return SignInResult{false, kNetworkErrorPrefix + reply.error().localizedDescription};
  }
  if (!reply->statusCode) co_return SignInResult{false, kNoHttpResponse};
  if (reply->isSuccess()) co_return SignInResult{true, std::nullopt};
  // Any non-2xx status is shown with its number; for example, 429 gives "发送验证码失败 (429)".
  co_return SignInResult{false, QStringLiteral("发送验证码失败 (%1)").arg(*reply->statusCode)};
}

// Shared by the three sign-in paths. `label` names the log entry, and `failureText` is the
// fallback shown with the status.
QCoro::Task<SignInResult> TolvaneApiService::signIn(QString label, QString failureText,
                                                    QString path, nlohmann::json body) {
  const auto reply = co_await postJSON(path, std::move(body), false);
  // Transport failures and undecodable token answers are both reported with the network prefix.
  const auto networkFailure = [&](const ApiError& error) {
    Log::error(QStringLiteral("[API] %1 error: %2").arg(label, error.description));
    return SignInResult{false, kNetworkErrorPrefix + error.localizedDescription};
  };
  if (!reply) co_return networkFailure(reply.error());
  if (!reply->statusCode) co_return SignInResult{false, kNoHttpResponse};
  if (!reply->isSuccess()) {
    // The service's detail takes precedence. For example, a 400 answer without one shows "登录失败
    // (400)".
    if (auto detail = parseErrorDetail(reply->body)) co_return SignInResult{false, *detail};
    co_return SignInResult{false,
                           QStringLiteral("%1 (%2)").arg(failureText).arg(*reply->statusCode)};
  }
  // A 2xx answer that does not decode as a token is a failure, and nothing is stored.
  const auto token = TokenResponse::decode(reply->body);
  if (!token) co_return networkFailure(token.error());
  storeSession(token.value());
  co_return SignInResult{true, std::nullopt};
}

QCoro::Task<SignInResult> TolvaneApiService::smsLogin(QString phone, QString code) {
  // The platform is always "macos". The device fields come from the cached identifier and name.
  nlohmann::json body = {{"phone", text(phone)},
                         {"code", text(code)},
                         {"platform", "macos"},
                         {"device_id", text(deviceIdentifier())},
                         {"device_name", text(deviceName())}};
  co_return co_await signIn(QStringLiteral("SmsLogin"), QStringLiteral("登录失败"),
                            QStringLiteral("/auth/sms/login"), std::move(body));
}

QCoro::Task<SignInResult> TolvaneApiService::smsRegister(QString phone, QString code,
                                                         QString password,
                                                         std::optional<QString> inviteCode) {
  nlohmann::json body = {{"phone", text(phone)},
                         {"code", text(code)},
                         {"password", text(password)},
                         {"platform", "macos"},
                         {"device_id", text(deviceIdentifier())},
                         {"device_name", text(deviceName())}};
  // The invite code is sent only when it is present and not empty.
  if (inviteCode && !inviteCode->isEmpty()) body["invite_code"] = text(*inviteCode);
  co_return co_await signIn(QStringLiteral("SmsRegister"), QStringLiteral("注册失败"),
                            QStringLiteral("/auth/sms/register"), std::move(body));
}

QCoro::Task<SignInResult> TolvaneApiService::phonePasswordLogin(QString phone, QString password) {
  nlohmann::json body = {{"phone", text(phone)},
                         {"password", text(password)},
                         {"platform", "macos"},
                         {"device_id", text(deviceIdentifier())},
                         {"device_name", text(deviceName())}};
  co_return co_await signIn(QStringLiteral("PhonePasswordLogin"), QStringLiteral("登录失败"),
                            QStringLiteral("/auth/phone/login"), std::move(body));
}

QCoro::Task<std::optional<AccountInfo>> TolvaneApiService::getAccountInfo() {
  const auto reply = co_await getJSON(QStringLiteral("/auth/account"), true);
  if (!reply) {
    Log::error(QStringLiteral("[API] GetAccountInfo decode error: ") + reply.error().description);
    co_return std::nullopt;
  }
  // An answer without an HTTP status gives nullopt without a log entry.
  if (!reply->statusCode) co_return std::nullopt;
  const int status = *reply->statusCode;
  // Only 401 and 403 clear the stored session; any other non-2xx status is just logged.
  if (status == 401 || status == 403) {
    settings_.clearSession();
    co_return std::nullopt;
  }
  if (!reply->isSuccess()) {
    Log::error(QStringLiteral("[API] GetAccountInfo HTTP %1").arg(status));
    co_return std::nullopt;
  }
  auto account = AccountInfo::decode(reply->body);
  if (!account) {
    Log::error(QStringLiteral("[API] GetAccountInfo decode error: ") + account.error().description);
    co_return std::nullopt;
  }
  Log::write(QStringLiteral("[API] GetAccountInfo OK: user=") + account->username);
  co_return std::move(account).value();
}

QCoro::Task<> TolvaneApiService::logout() {
  // Uses send directly to apply its own time-out with an empty object body. Only errors are
  // logged, and the stored session is not cleared here.
  const auto reply = co_await send("POST", QStringLiteral("/auth/logout"), nlohmann::json::object(),
                                   true, std::nullopt, logoutTimeout_);
  if (!reply) Log::error(QStringLiteral("[API] Logout error: ") + reply.error().description);
}

// --- Custom prompts, synchronised settings, updates ----------------------------------------

namespace {

// Record answers: absent on any failure; thrown and decoding errors are logged. `decoded`, when
// given, is the body already decoded.
template <class Record>
std::optional<Record> recordFrom(const Result<ApiReply>& reply, const char* label,
                                 std::optional<Result<Record>> decoded = std::nullopt) {
  // Failed exchanges and decoding errors are logged under the given label.
  const auto logError = [label](const ApiError& error) {
    Log::error(QStringLiteral("[API] %1 error: %2").arg(QLatin1String(label), error.description));
  };
  if (!reply) {
    logError(reply.error());
    return std::nullopt;
  }
  // A non-2xx answer gives nullopt without a log entry.
  if (!reply->isSuccess()) return std::nullopt;
  // A result decoded earlier, such as one from the background, is used as it is; otherwise the
  // body is decoded here.
  Result<Record> record = decoded ? std::move(*decoded) : Record::decode(reply->body);
  if (!record) {
    logError(record.error());
    return std::nullopt;
  }
  return std::move(record).value();
}

// Status answers: true for 2xx; thrown errors are logged.
bool succeeded(const Result<ApiReply>& reply, const char* label) {
  if (!reply) {
    Log::error(
        QStringLiteral("[API] %1 error: %2").arg(QLatin1String(label), reply.error().description));
    return false;
  }
  return reply->isSuccess();
}

}  // namespace

QCoro::Task<std::optional<CustomPromptListDTO>> TolvaneApiService::listCustomPrompts() {
  const auto reply = co_await getJSON(QStringLiteral("/custom-prompts"), true);
  co_return recordFrom<CustomPromptListDTO>(reply, "ListCustomPrompts");
}

QCoro::Task<std::optional<CustomPromptDTO>> TolvaneApiService::createCustomPrompt(
    QString name, QString promptText) {
  nlohmann::json body = {{"name", text(name)}, {"prompt_text", text(promptText)}};
  const auto reply = co_await postJSON(QStringLiteral("/custom-prompts"), std::move(body), true);
  co_return recordFrom<CustomPromptDTO>(reply, "CreateCustomPrompt");
}

QCoro::Task<bool> TolvaneApiService::updateCustomPrompt(QString id, std::optional<QString> name,
                                                        std::optional<QString> promptText) {
  const auto segment = idSegment(id);
  // The invalid id is never sent; it is logged through succeeded, which yields false.
  if (!segment) co_return succeeded(invalidIdError(id), "UpdateCustomPrompt");
  // Only the given fields are sent; with neither field the body is "{}".
  nlohmann::json body = nlohmann::json::object();
  if (name) body["name"] = text(*name);
  if (promptText) body["prompt_text"] = text(*promptText);
  const auto reply = co_await putJSON(QStringLiteral("/custom-prompts/") + *segment, body, true);
  co_return succeeded(reply, "UpdateCustomPrompt");
}

QCoro::Task<bool> TolvaneApiService::deleteCustomPrompt(QString id) {
  const auto segment = idSegment(id);
  if (!segment) co_return succeeded(invalidIdError(id), "DeleteCustomPrompt");
  const auto reply = co_await deleteRequest(QStringLiteral("/custom-prompts/") + *segment, true);
  co_return succeeded(reply, "DeleteCustomPrompt");
}

QCoro::Task<std::optional<CloudSettings>> TolvaneApiService::getCloudSettings() {
  // The answer is bounded by maxCloudSettingsBytes_ rather than the connection's default.
  const auto reply =
      co_await send("GET", QStringLiteral("/settings"), std::nullopt, true, maxCloudSettingsBytes_);
  // The answer may carry a dictionary of many megabytes: it is decoded off this thread, and
  // dropped like any answer when the session ended meanwhile.
  std::optional<Result<CloudSettings>> decoded;
  // Only 2xx answers are decoded here. Failed exchanges and other statuses go to recordFrom as
  // they are.
  if (reply && reply->isSuccess()) {
    // The serial is compared after the decoding, and a change replaces the result with the
    // session-ended error.
    const quint64 session = settings_.sessionSerial();
    // Made before it is awaited: GCC 12 mishandles temporaries in an awaited call.
    auto decoding = inBackground([body = reply->body] {
      return std::optional<Result<CloudSettings>>(CloudSettings::decode(body));
    });
    decoded = co_await std::move(decoding);
    if (settings_.sessionSerial() != session) {
      decoded = Result<CloudSettings>(sessionEndedError());
    }
  }
  auto record = recordFrom<CloudSettings>(reply, "GetCloudSettings", std::move(decoded));
  // A success clears the download refusal. Only a failed exchange whose description is the
  // tooLarge text sets it, and every other failure leaves both flags as they were.
  if (record) {
    setRefusals(false, uploadRefused_);
  } else if (!reply && reply.error().description == api::DecodingMessage::tooLarge()) {
    setRefusals(true, uploadRefused_);
  }
  co_return record;
}

QCoro::Task<bool> TolvaneApiService::updateCloudSettings(std::optional<QString> writingStyle,
                                                         std::optional<QString> customPrompt,
                                                         std::optional<QString> dictionaryJson) {
  // The text becomes UTF-8 bytes, and the QString is let go before anything is awaited.
  std::optional<QByteArray> dictionary;
  if (dictionaryJson) dictionary = dictionaryJson->toUtf8();
  dictionaryJson.reset();
  co_return co_await putCloudSettings(std::move(writingStyle), std::move(customPrompt),
                                      std::move(dictionary));
}

QCoro::Task<bool> TolvaneApiService::updateCloudDictionary(QByteArray dictionaryJson) {
  co_return co_await putCloudSettings(std::nullopt, std::nullopt, std::move(dictionaryJson));
}

QCoro::Task<bool> TolvaneApiService::putCloudSettings(std::optional<QString> writingStyle,
                                                      std::optional<QString> customPrompt,
                                                      std::optional<QByteArray> dictionaryJson) {
  // The lambda holds its own copies of the fields; it is mutable so it can reset its copy of the
  // dictionary.
  auto makeBody = [writingStyle, customPrompt, dictionaryJson]() mutable {
    nlohmann::json body = nlohmann::json::object();
    if (writingStyle) body["writing_style"] = text(*writingStyle);
    if (customPrompt) body["custom_prompt"] = text(*customPrompt);
    // The dictionary goes as a JSON string holding its text, not as a nested object.
    if (dictionaryJson) body["dictionary_json"] = dictionaryJson->toStdString();
    // A dictionary is megabytes: its text, and then the body, are let go once written on.
    dictionaryJson.reset();
    return serializedBody(std::move(body));
  };
  // A body carrying the dictionary may be megabytes: it is written off this thread.
  SerializedBody body;
  // Read before the dictionary is reset below.
  const bool carriesDictionary = dictionaryJson.has_value();
  if (carriesDictionary) {
    // The lambda is moved into the background work; the outer copy of the dictionary is still
    // held, so it is reset on the next step.
    auto writing = inBackground(std::move(makeBody));
    // The text is in the body now: not kept while the body is sent.
    dictionaryJson.reset();
    body = co_await std::move(writing);
  } else {
    body = makeBody();
  }
  // The same bound as for what comes down, so that both sides keep the same dictionary.
  const qint64 size = body.bytes ? body.bytes->size() : 0;
  // For example, with a limit of L bytes, a body of L+1 bytes is logged, sets the upload refusal
  // and returns false without sending.
  if (size > maxCloudSettingsBytes_) {
    Log::error(QStringLiteral("[API] UpdateCloudSettings error: %1 bytes exceed the limit of %2")
                   .arg(size)
                   .arg(maxCloudSettingsBytes_));
    setRefusals(downloadRefused_, true);
    co_return false;
  }
  // The answer may repeat what was stored.
  const auto reply = co_await sendSerialized("PUT", QStringLiteral("/settings"), body, true,
                                             maxCloudSettingsBytes_);
  // A 2xx answer larger than the bound comes back as a decoding error and therefore counts as a
  // failure.
  const bool ok = succeeded(reply, "UpdateCloudSettings");
  // Only an upload that carries the dictionary clears the upload refusal; uploads of the style or
  // prompt alone leave it unchanged.
  if (ok && carriesDictionary) setRefusals(downloadRefused_, false);
  co_return ok;
}

QCoro::Task<std::optional<CheckUpdateResponse>> TolvaneApiService::checkUpdate() {
  // Unauthenticated, so it works without a session.
  const auto reply = co_await getJSON(QStringLiteral("/auth/check-update"), false);
  co_return recordFrom<CheckUpdateResponse>(reply, "CheckUpdate");
}

}  // namespace tolvane
