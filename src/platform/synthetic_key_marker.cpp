/*
 * Keeps a bounded deque of announced key events under one mutex. announce() appends and drops the
 * oldest beyond capacity; consume() takes the earliest match.
 */
#include "platform/synthetic_key_marker.h"

#include <algorithm>

namespace tolvane {

SyntheticKeyMarker& SyntheticKeyMarker::shared() {
  static SyntheticKeyMarker marker;
  return marker;
}

void SyntheticKeyMarker::announce(int xKeycode, bool isPress) {
  const std::lock_guard lock(mutex_);
  pending_.push_back({xKeycode, isPress});
  if (pending_.size() > capacity) pending_.pop_front();
}

bool SyntheticKeyMarker::consume(int xKeycode, bool isPress) {
  const std::lock_guard lock(mutex_);
  const auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Announcement& a) {
    return a.xKeycode == xKeycode && a.isPress == isPress;
  });
  if (match == pending_.end()) return false;
  // With pending [A press, B press, A release], consume(B press) removes the first two and leaves
  // A release.
  pending_.erase(pending_.begin(), match + 1);
  return true;
}

}  // namespace tolvane
