#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace tolvane {

// Aborts a network reply that has not finished within a given time, and remembers having done so.
//
// The time counts from creation to the last byte, whatever arrives meanwhile: a server that sends
// a byte now and then cannot hold the reply open for longer. The reply is never cut before the
// time is up. Qt reports the abort as
// OperationCanceledError, as it does a cancellation, so callers ask timedOut() to tell the two
// apart. Create it right after sending, on the reply's thread, and keep it until the reply has
// finished.
class ReplyDeadline {
 public:
  ReplyDeadline(QNetworkReply* reply, std::chrono::milliseconds timeout) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);  // a coarse one may end up to 5 % early
    timer_.setInterval(timeout);
    QObject::connect(&timer_, &QTimer::timeout, reply, [this, reply] {
      timedOut_ = true;
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &timer_, [this] { timer_.stop(); });
    timer_.start();
  }
  ReplyDeadline(const ReplyDeadline&) = delete;
  ReplyDeadline& operator=(const ReplyDeadline&) = delete;

  bool timedOut() const { return timedOut_; }

 private:
  QTimer timer_;
  bool timedOut_ = false;
};

}  // namespace tolvane
