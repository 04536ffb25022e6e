#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace tolvane {

// Aborts a network reply that makes no progress for a given time, and remembers having done so.
//
// Progress is upload or download progress or the arrival of response headers; each restarts the
// wait. Qt reports the abort as OperationCanceledError, as it does a cancellation, so callers ask
// timedOut() to tell the two apart. Create it right after sending, on the reply's thread, and keep
// it until the reply has finished.
class ReplyIdleTimeout {
 public:
  ReplyIdleTimeout(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    timer_.setSingleShot(true);
    timer_.setInterval(timeout);
    QObject::connect(&timer_, &QTimer::timeout, reply, [this, reply] {
      timedOut_ = true;
      reply->abort();
    });
    const auto restart = [this] { timer_.start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &timer_, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &timer_, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer_, restart);
    QObject::connect(reply, &QNetworkReply::finished, &timer_, [this] { timer_.stop(); });
    timer_.start();
  }
  ReplyIdleTimeout(const ReplyIdleTimeout&) = delete;
  ReplyIdleTimeout& operator=(const ReplyIdleTimeout&) = delete;

  bool timedOut() const { return timedOut_; }

 private:
  QTimer timer_;
  bool timedOut_ = false;
};

}  // namespace tolvane
