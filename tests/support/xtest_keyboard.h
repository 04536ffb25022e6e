#pragma once

#include <vector>

#include "platform/key_code_map.h"

// Xlib's macros clash with Qt and gtest names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tolvane::test {

// The user's keyboard for tests on a private X server: keys (evdev codes) sent through XTEST
// from a connection of the test's own. Closing lets go of the keys still held. Header-only: the
// test program links Xlib and XTest.
class XTestKeyboard {
 public:
  bool openKeyboard() {
    userDisplay_ = XOpenDisplay(nullptr);
    return userDisplay_ != nullptr;
  }
  void closeKeyboard() {
    if (!userDisplay_) return;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) send(*it, false);
    held_.clear();
    XCloseDisplay(userDisplay_);
    userDisplay_ = nullptr;
  }
  Display* userDisplay() const { return userDisplay_; }

  void press(unsigned evdev) {
    send(evdev, true);
    held_.push_back(evdev);
  }
  void release(unsigned evdev) {
    send(evdev, false);
    std::erase(held_, evdev);
  }
  void tap(unsigned evdev) {
    press(evdev);
    release(evdev);
  }
  // One key event, without noting what is held.
  void send(unsigned evdev, bool down) {
    XTestFakeKeyEvent(userDisplay_, evdev + KeyCodeMap::xKeycodeOffset, down, CurrentTime);
    XSync(userDisplay_, False);
  }

 private:
  Display* userDisplay_ = nullptr;
  std::vector<unsigned> held_;
};

}  // namespace tolvane::test
