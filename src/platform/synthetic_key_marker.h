#pragma once

#include <chrono>
#include <deque>
#include <mutex>

namespace tolvane {

// Marks the key events this process sends itself.
//
// Whoever sends a synthetic key event (the text injector's paste) announces it just before
// sending it; the key event tap asks `consume` for every event it sees and passes the announced
// ones untouched. Key events that other X clients send through XTEST are not announced and so
// count as the user's own keys. Thread-safe: the sender runs on the main thread, the tap on its
// own.
class SyntheticKeyMarker {
 public:
  using Clock = std::chrono::steady_clock;

  static SyntheticKeyMarker& shared();

  // Announces one event: the X key code and whether it is a press or a release.
  void announce(int xKeycode, bool isPress);

  // True when an announced, unexpired event matches; that announcement is used up.
  bool consume(int xKeycode, bool isPress);

  // How long an announcement waits for its event before it lapses.
  static constexpr std::chrono::milliseconds lifetime{1000};

 private:
  struct Announcement {
    int xKeycode;
    bool isPress;
    Clock::time_point expires;
  };

  std::mutex mutex_;
  std::deque<Announcement> pending_;
};

}  // namespace tolvane
