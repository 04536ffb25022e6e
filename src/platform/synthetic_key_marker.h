#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

namespace tolvane {

// Marks the key events this process sends itself.
//
// Whoever sends a synthetic key event (the text injector's paste) announces it just before
// sending it, every one on the same connection; the key event tap asks `consume` for every event
// it sees and passes the announced ones untouched. Key events that other X clients send through
// XTEST are not announced and so count as the user's own keys. The server makes the events of
// one connection in their order, so an announced event that has not come when a later one does
// never will (the server drops the release of a key that is not down): its announcement lapses
// then, however long the server or the tap took. Thread-safe: the sender runs on the main
// thread, the tap on its own.
class SyntheticKeyMarker {
 public:
  static SyntheticKeyMarker& shared();

  // Announces one event: the X key code and whether it is a press or a release.
  void announce(int xKeycode, bool isPress);

  // True when an announced event matches (the earliest); that announcement is used up, and
  // those announced before it lapse.
  bool consume(int xKeycode, bool isPress);

  // The most announcements kept while nothing consumes them (no tap): the newest.
  static constexpr std::size_t capacity = 64;

 private:
  struct Announcement {
    int xKeycode;
    bool isPress;
  };

  std::mutex mutex_;
  std::deque<Announcement> pending_;
};

}  // namespace tolvane
