#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>

namespace tolvane {

// A connection to the PulseAudio server, with a thread of its own that runs its callbacks. The
// connection and every object made on it are touched only with the lock held: by the owning thread
// through Locked, or by the connection's thread in callbacks (which run locked).
//
// Waits are bounded: a server that does not answer in time fails the call, it never holds the
// caller. The connection is made anew by the next connect() once it was lost.
class PulseConnection {
 public:
  explicit PulseConnection(const char* threadName);
  // Ends the connection, then the thread: nothing of it is left running afterwards.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // False when the thread could not be made; then nothing connects.
  bool isValid() const { return loop_ != nullptr; }

  class Locked {
   public:
    explicit Locked(PulseConnection& connection) : loop_(connection.loop_) {
      pa_threaded_mainloop_lock(loop_);
    }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // The rest needs the lock.

  pa_context* context() const { return context_; }
  bool connected() const;
  // Connects unless connected; false with a description when the server cannot be reached or
  // does not answer before `deadline` (`timeout` names the bound in the description).
  bool connect(const QDeadlineTimer& deadline, std::chrono::milliseconds timeout, QString& error);
  void disconnect();

  // Waits until `done` holds or `deadline` passes; false in the latter case. The callbacks that
  // change what `done` reads call wake().
  template <class Done>
  bool waitUntil(const QDeadlineTimer& deadline, Done done) {
    while (!done()) {
      if (!waitOnce(deadline)) return false;
    }
    return true;
  }
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }

  // "the sound server is not available", with the connection's last error.
  QString unavailable() const;
  static QString timedOut(std::chrono::milliseconds timeout);

 private:
  bool waitOnce(const QDeadlineTimer& deadline);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace tolvane
