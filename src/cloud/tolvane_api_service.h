#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/api_result.h"
#include "cloud/service_connection.h"
#include "cloud/wire_records.h"

namespace tolvane {

class AppSettings;

// Outcome of the sign-in operations: success, or the message to show.
struct SignInResult {
  bool success = false;
  std::optional<QString> message;
};

// The client of the cloud service's HTTP API ("<base URL>/api/v1/...").
//
// Lives on the main thread. The four request operations return every exchange that completed,
// whatever its status, and an error only when nothing came back; the endpoint operations fold
// every outcome into their result and log failures with the "[API]" tag. An authenticated
// request is bound to the session it is made under: its answer is dropped (a cancelled error)
// once that session has ended, so that nothing of one account reaches another.
class TolvaneApiService : public QObject {
  Q_OBJECT

 public:
  // The process-wide client, bound to AppSettings::shared().
  static TolvaneApiService& shared();

  explicit TolvaneApiService(AppSettings& settings, QObject* parent = nullptr);
  ~TolvaneApiService() override;

  // The service origin: $TOLVANE_API_BASE_URL when set, else the build's configured origin.
  static QString baseURL();
  // Replaces the origin for this client.
  void setBaseURL(const QString& url) { baseURL_ = url; }
  // The longest a request may take in total (60 s), from sending to the last byte of the answer.
  void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
  // The longest the logout request may take in total: signing out waits for it, and goes on as
  // after a failed request once it is over.
  static constexpr std::chrono::milliseconds defaultLogoutTimeout{std::chrono::seconds(10)};
  void setLogoutTimeout(std::chrono::milliseconds timeout) { logoutTimeout_ = timeout; }
  // The largest answer read (ServiceConnection::defaultMaxAnswerBytes), but for the cloud
  // settings.
  void setMaxAnswerBytes(qint64 bytes) { connection_.setMaxAnswerBytes(bytes); }
  // The cloud settings carry the whole personal dictionary: their answer, and the body of their
  // upload, may take this many bytes, room for 100 000 words.
  static constexpr qint64 defaultMaxCloudSettingsBytes = 32 * 1024 * 1024;
  void setMaxCloudSettingsBytes(qint64 bytes) { maxCloudSettingsBytes_ = bytes; }
  // Whether the last cloud-settings answer, or the last upload carrying a dictionary, was
  // refused for its size; both are cleared by the next one that goes through and by a change of
  // session. cloudSettingsRefusalChanged() follows each change.
  bool isCloudSettingsDownloadRefused() const { return downloadRefused_; }
  bool isCloudSettingsUploadRefused() const { return uploadRefused_; }
  // The request path this client sends through, for requests outside its endpoint operations
  // (the preset styles) that must follow the same rules.
  ServiceConnection& connection() { return connection_; }

  // The base URL trimmed of "/" at both ends, then "/api/v1", then the path unchanged.
  static QString requestUrlText(const QString& baseURL, const QString& path);
  // The same as a URL; a bad-URL error when the text is none.
  static Result<QUrl> requestUrl(const QString& baseURL, const QString& path);

  QCoro::Task<Result<ApiReply>> postJSON(QString path, nlohmann::json body, bool auth);
  QCoro::Task<Result<ApiReply>> getJSON(QString path, bool auth);
  QCoro::Task<Result<ApiReply>> putJSON(QString path, nlohmann::json body, bool auth);
  QCoro::Task<Result<ApiReply>> deleteRequest(QString path, bool auth);

  // Account.
  QCoro::Task<SignInResult> sendSmsCode(QString phone);
  QCoro::Task<SignInResult> smsLogin(QString phone, QString code);
  QCoro::Task<SignInResult> smsRegister(QString phone, QString code, QString password,
                                        std::optional<QString> inviteCode);
  QCoro::Task<SignInResult> phonePasswordLogin(QString phone, QString password);
  QCoro::Task<std::optional<AccountInfo>> getAccountInfo();
  QCoro::Task<> logout();

  // Custom prompts, synchronised settings, updates.
  QCoro::Task<std::optional<CustomPromptListDTO>> listCustomPrompts();
  QCoro::Task<std::optional<CustomPromptDTO>> createCustomPrompt(QString name, QString promptText);
  QCoro::Task<bool> updateCustomPrompt(QString id, std::optional<QString> name,
                                       std::optional<QString> promptText);
  QCoro::Task<bool> deleteCustomPrompt(QString id);
  QCoro::Task<std::optional<CloudSettings>> getCloudSettings();
  QCoro::Task<bool> updateCloudSettings(std::optional<QString> writingStyle,
                                        std::optional<QString> customPrompt,
                                        std::optional<QString> dictionaryJson);
  // The same for the dictionary alone, its text given as UTF-8 (a dictionary may be megabytes:
  // never held twice as long as UTF-16).
  QCoro::Task<bool> updateCloudDictionary(QByteArray dictionaryJson);
  QCoro::Task<std::optional<CheckUpdateResponse>> checkUpdate();

  // The computer's name, "Mac" when it has none; computed once.
  QString deviceName();
  // SHA-256 (hex) of the machine id followed by the device name; computed once.
  QString deviceIdentifier();
  // The text under "detail" of a JSON object body.
  static std::optional<QString> parseErrorDetail(const QByteArray& body);
  // Stores a login's token, user id and user name in the settings store; a token holding control
  // characters is refused (logged, nothing stored).
  void storeSession(const TokenResponse& response);

  AppSettings& settings() const { return settings_; }

 signals:
  void cloudSettingsRefusalChanged();

 private:
  void setRefusals(bool download, bool upload);
  // A request body as JSON text, or why it cannot be written.
  struct SerializedBody {
    std::optional<QByteArray> bytes;
    std::optional<QString> error;
  };
  static SerializedBody serializedBody(const nlohmann::json& body);
  // The same, letting the body go before its text is copied (a body may be megabytes).
  static SerializedBody serializedBody(nlohmann::json&& body);
  QCoro::Task<Result<ApiReply>> send(QByteArray method, QString path,
                                     std::optional<nlohmann::json> body, bool auth,
                                     std::optional<qint64> maxAnswerBytes = std::nullopt,
                                     std::optional<std::chrono::milliseconds> timeout = {});
  QCoro::Task<Result<ApiReply>> sendSerialized(
      QByteArray method, QString path, SerializedBody body, bool auth,
      std::optional<qint64> maxAnswerBytes = std::nullopt,
      std::optional<std::chrono::milliseconds> timeout = {});
  // updateCloudSettings, the dictionary's text as UTF-8.
  QCoro::Task<bool> putCloudSettings(std::optional<QString> writingStyle,
                                     std::optional<QString> customPrompt,
                                     std::optional<QByteArray> dictionaryJson);
  QCoro::Task<SignInResult> signIn(QString label, QString failureText, QString path,
                                   nlohmann::json body);

  AppSettings& settings_;
  ServiceConnection connection_;
  QString baseURL_;
  std::chrono::milliseconds requestTimeout_{std::chrono::seconds(60)};
  std::chrono::milliseconds logoutTimeout_ = defaultLogoutTimeout;
  qint64 maxCloudSettingsBytes_ = defaultMaxCloudSettingsBytes;
  bool downloadRefused_ = false;
  bool uploadRefused_ = false;
  QString deviceName_;
  QString deviceIdentifier_;
};

}  // namespace tolvane
