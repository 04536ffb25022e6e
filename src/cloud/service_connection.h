#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <chrono>
#include <optional>

#include "cloud/api_result.h"

namespace tolvane {

class AppSettings;

// One request to the cloud service.
struct ServiceRequest {
  QByteArray method = "GET";
  QUrl url;
  // Sent with "Content-Type: application/json" when present.
  std::optional<QByteArray> jsonBody;
  // Sent as "Authorization: Bearer <token>" when not empty.
  QString bearerToken;
  // Sent as "X-Device-Id" when present.
  std::optional<QString> deviceId;
  // The longest the whole exchange may take, from sending to the last byte of the answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The largest answer read for this request; the connection's maxAnswerBytes() when absent.
  std::optional<qint64> maxAnswerBytes;
  // The session the request is made under: when its token changed before the answer arrived,
  // the answer is refused (kind cancelled), so that nothing of it reaches another session.
  const AppSettings* session = nullptr;
};

// The one way requests reach the cloud service, shared by the API client and the rewrite client.
// Lives on the main thread.
//
// - No request follows a redirect to another origin: a login's password and the token stay with
//   the service. Such a redirect fails the exchange as a transport error.
// - A token holding control characters is refused before anything is sent: it never becomes a
//   header (a line break would start another one).
// - An exchange that has not ended within the request's time-out is aborted (kind timedOut),
//   however steadily the answer trickles in.
// - The answer to a request made under a session that has since ended is dropped (kind
//   cancelled).
// - An answer is read up to the request's or else the connection's `maxAnswerBytes` (after
//   decompression): beyond that, a 2xx answer is a decoding error, and an answer of another
//   status comes back without its body (the status decides).
// Every other exchange that completes is returned whatever its status.
class ServiceConnection {
 public:
  // The service's records are a few kilobytes; a personal dictionary stays far below this.
  static constexpr qint64 defaultMaxAnswerBytes = 4 * 1024 * 1024;

  qint64 maxAnswerBytes() const { return maxAnswerBytes_; }
  void setMaxAnswerBytes(qint64 bytes) { maxAnswerBytes_ = bytes; }

  QCoro::Task<Result<ApiReply>> send(ServiceRequest request);

 private:
  QNetworkAccessManager network_;
  qint64 maxAnswerBytes_ = defaultMaxAnswerBytes;
};

}  // namespace tolvane
