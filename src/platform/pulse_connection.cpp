/*
 * Runs a PulseAudio threaded main loop that holds at most one context. The constructor starts the
 * loop thread. connect() makes the context and blocks in waitUntil() until it is ready, has failed
 * or the deadline passes. The context's state callback or a one-off timer wakes that wait. Every
 * call after construction expects the caller to hold Locked.
 */
#include "pulse_connection.h"

namespace tolvane {

PulseConnection::PulseConnection(const char* threadName) {
  loop_ = pa_threaded_mainloop_new();
  // When the loop cannot be made or started, loop_ stays null, so isValid() is false and connect()
  // fails with unavailable().
  if (!loop_) return;
  pa_threaded_mainloop_set_name(loop_, threadName);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  {
    Locked locked(*this);
    disconnect();
  }
  // The Locked scope has already closed here, because stopping joins the loop thread and must not
  // run with the loop's lock held.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::connected() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::connect(const QDeadlineTimer& deadline, std::chrono::milliseconds timeout,
                              QString& error) {
  if (connected()) return true;
  // A context that exists but is not ready (lost or failed) is dropped here, so that a fresh one
  // is made below.
  disconnect();
  const auto fail = [&](const QString& description) {
    error = description;
    disconnect();
    return false;
  };
  if (!loop_) return fail(unavailable());
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Tolvane");
  if (!context_) return fail(unavailable());
  pa_context_set_state_callback(
      context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->wake(); }, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return fail(unavailable());
  }
  const bool settled = waitUntil(deadline, [&] {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return fail(timedOut(timeout));
  if (!connected()) return fail(unavailable());
  return true;
}

void PulseConnection::disconnect() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseConnection::waitOnce(const QDeadlineTimer& deadline) {
  // The alarm is set from the remaining time in microseconds, plus one: 2,500,000 ns left arms it
  // 2,501 µs from now.
  const qint64 leftNs = deadline.remainingTimeNSecs();
  if (leftNs <= 0 || !context_) return false;
  // A timer on the connection's thread wakes the wait at the deadline at the latest.
  pa_time_event* alarm = pa_context_rttime_new(
      context_, pa_rtclock_now() + pa_usec_t(leftNs / 1000) + 1,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseConnection*>(self)->wake();
      },
      this);
  // Returns after any signal or the alarm. waitUntil checks its condition again, so a wake that
  // changed nothing just waits once more.
  pa_threaded_mainloop_wait(loop_);
  if (alarm) pa_threaded_mainloop_get_api(loop_)->time_free(alarm);
  return true;
}

QString PulseConnection::unavailable() const {
  if (!context_) return QStringLiteral("the sound server is not available");
  return QStringLiteral("the sound server is not available (%1)")
      .arg(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
}

QString PulseConnection::timedOut(std::chrono::milliseconds timeout) {
  return QStringLiteral("the sound server did not answer within %1 ms").arg(timeout.count());
}

}  // namespace tolvane
