#pragma once

#include <QNetworkReply>
#include <QString>

namespace tolvane {

// Network-layer and proxy errors: the exchange did not complete. Content, protocol and server
// errors come with an HTTP status, and the status decides.
inline bool isTransportFailure(QNetworkReply::NetworkError code) {
  const int value = int(code);
  return code != QNetworkReply::NoError && (value < 100 || (value >= 101 && value < 200));
}

// Whether a finished reply failed before any HTTP answer could be judged: a transport failure,
// or any error that came without an HTTP status.
inline bool exchangeFailed(QNetworkReply::NetworkError code, bool hasHttpStatus) {
  return code != QNetworkReply::NoError && (isTransportFailure(code) || !hasHttpStatus);
}

// What the user is told about a failed exchange; Qt's own text where we have no better one.
inline QString localizedNetworkError(QNetworkReply::NetworkError code, const QString& qtText) {
  switch (code) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("无法连接服务器。");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("网络连接已中断。");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("找不到指定主机名的服务器。");
    case QNetworkReply::TimeoutError:
      return QStringLiteral("请求超时。");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("发生了 SSL 错误，无法建立与该服务器的安全连接。");
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
      return QStringLiteral("似乎已断开与互联网的连接。");
    default:
      return qtText;
  }
}

}  // namespace tolvane
