#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tolvane::test {

// Measures how long the event loop of the calling thread stays busy: a short repeating timer
// notes the longest gap between two of its ticks while the loop runs.
class MainLoopWatchdog {
 public:
  explicit MainLoopWatchdog(std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tick);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, clock_.nsecsElapsed());
      clock_.start();
    });
  }

  // Starts afresh; the gaps count from here.
  void start() {
    longest_ = 0;
    clock_.start();
    timer_.start();
  }
  void stop() {
    longest_ = std::max(longest_, clock_.nsecsElapsed());
    timer_.stop();
  }
  // The longest gap between ticks so far, in milliseconds (the tick itself included).
  double longestGapMs() const { return double(longest_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longest_ = 0;
};

}  // namespace tolvane::test
