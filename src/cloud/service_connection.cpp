/*
 * Sends one ServiceRequest through the connection's QNetworkAccessManager and turns the finished
 * reply into an ApiReply or an ApiError. A token that AppSettings rejects stops the request before
 * anything is sent. While the coroutine waits, two connections on the reply run: one aborts an
 * answer that grows past the byte limit, the other collects the answer as it arrives. Once the
 * reply finishes, the outcome is decided in a fixed order: session change, time-out, cancellation,
 * transport failure, then size.
 */
#include "cloud/service_connection.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include "cloud/api_decoder.h"
#include "platform/network_errors.h"
#include "platform/reply_deadline.h"
#include "settings/app_settings.h"

namespace tolvane {

QCoro::Task<Result<ApiReply>> ServiceConnection::send(ServiceRequest request) {
  if (!AppSettings::isUsableToken(request.bearerToken)) {
    co_return ApiError{ApiError::Kind::other,
                       QStringLiteral("the stored sign-in token holds control characters"),
                       QStringLiteral("登录凭据无效，请重新登录。")};
  }

  // The serial is read before sending so that a change during the await can be noticed afterwards.
  // It is 0 without a session, and then it is never compared.
  const quint64 session = request.session ? request.session->sessionSerial() : 0;
  QNetworkRequest http(request.url);
  http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                    QNetworkRequest::SameOriginRedirectPolicy);
  if (request.jsonBody) {
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  }
  if (!request.bearerToken.isEmpty()) {
    http.setRawHeader("Authorization", "Bearer " + request.bearerToken.toUtf8());
  }
  if (request.deviceId) http.setRawHeader("X-Device-Id", request.deviceId->toUtf8());

  QNetworkReply* reply = nullptr;
  // PUT, POST and any other method go through sendCustomRequest, which sends the body or an empty
  // body when there is none.
  if (request.method == "GET") {
    reply = network_.get(http);
  } else if (request.method == "DELETE") {
    reply = network_.deleteResource(http);
  } else {
    reply = network_.sendCustomRequest(http, request.method, request.jsonBody.value_or(""));
  }

  const ReplyDeadline deadline(reply, request.timeout);
  const qint64 limit = request.maxAnswerBytes.value_or(maxAnswerBytes_);
  bool oversized = false;
  // The reply is aborted as soon as the received bytes or the announced total pass the limit. For
  // example, with a 4 MiB limit and an announced 5 MiB, it is aborted at the first progress
  // signal. The flag keeps a second signal from aborting again.
  const auto watch = QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                                      [reply, limit, &oversized](qint64 received, qint64 total) {
                                        if (oversized || (received <= limit && total <= limit)) {
                                          return;
                                        }
                                        oversized = true;
                                        reply->abort();
                                      });
  // The answer is taken in as it comes: the reply's buffer of many small pieces is slow to read
  // out whole once it holds megabytes.
  QByteArrayList pieces;
  const auto collect = QObject::connect(reply, &QNetworkReply::readyRead, reply,
                                        [reply, &pieces] { pieces.append(reply->readAll()); });
  // No wait limit is set here; the deadline object above bounds the exchange.
  co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
  QObject::disconnect(watch);  // both refer to this frame
  QObject::disconnect(collect);
  // The reply is deleted later, not now, because its error, status and remaining bytes are still
  // read below.
  reply->deleteLater();

  // This check comes first, so a timed-out or failed answer of an ended session is still reported
  // as cancelled.
  if (request.session && request.session->sessionSerial() != session) {
    co_return ApiError{ApiError::Kind::cancelled,
                       QStringLiteral("the session ended before the answer arrived; dropped"),
                       QStringLiteral("登录状态已变化，应答已忽略。")};
  }
  const QNetworkReply::NetworkError error = reply->error();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  QByteArray body;
  // The time-out is checked before cancellation because the deadline's abort would otherwise read
  // as a plain cancellation.
  if (deadline.timedOut()) {
    co_return ApiError{ApiError::Kind::timedOut, QStringLiteral("The request timed out."),
                       QStringLiteral("请求超时。")};
  }
  // For an oversized answer, the reply's error comes from the size abort, so the cancellation and
  // transport checks are skipped.
  if (!oversized) {
    if (error == QNetworkReply::OperationCanceledError) {
      co_return ApiError{ApiError::Kind::cancelled, QStringLiteral("The request was cancelled."),
                         QStringLiteral("已取消。")};
    }
    if (exchangeFailed(error, status.isValid())) {
      const QString qtText = reply->errorString();
      co_return ApiError{ApiError::Kind::transport,
                         QStringLiteral("%1 (QNetworkReply error %2)").arg(qtText).arg(int(error)),
                         localizedNetworkError(error, qtText)};
    }
    // The bytes that came after the last readyRead are added, and the joined size is checked
    // against the limit once more.
    pieces.append(reply->readAll());
    body = pieces.join();
    oversized = body.size() > limit;
  }

  // An oversized body is dropped. For example, with a 4 MiB limit, a 6 MiB answer with status 500
  // comes back as ApiReply{empty, 500}, while the same size with status 200 or no status becomes a
  // tooLarge decoding error.
  ApiReply result{oversized ? QByteArray() : body, std::nullopt};
  if (status.isValid()) result.statusCode = status.toInt();
  if (oversized && (!status.isValid() || result.isSuccess())) {
    const QString text = api::DecodingMessage::tooLarge();
    co_return ApiError{ApiError::Kind::decoding, text, text};
  }
  co_return result;
}

}  // namespace tolvane
