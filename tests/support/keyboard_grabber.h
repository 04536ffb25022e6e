#pragma once

// Another X client holding the keyboard the way a screen locker or an open menu does: an
// override-redirect window, mapped, with an active grab of the keyboard on it. Header-only: the
// test program links Xlib.
#include <QDeadlineTimer>
#include <QThread>

// Xlib's macros clash with Qt and gtest names: users include this header last.
#include <X11/Xlib.h>

namespace tolvane::test {

class KeyboardGrabber {
 public:
  KeyboardGrabber() = default;
  ~KeyboardGrabber() { release(); }
  KeyboardGrabber(const KeyboardGrabber&) = delete;
  KeyboardGrabber& operator=(const KeyboardGrabber&) = delete;

  // Shows the window and grabs the keyboard, on a connection of its own or on `connection`;
  // false when the grab was not taken within 5 s.
  bool grab(Display* connection = nullptr) {
    release();
    ownsDisplay_ = connection == nullptr;
    display_ = ownsDisplay_ ? XOpenDisplay(nullptr) : connection;
    if (!display_) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    // The window must be viewable before the grab can be taken.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      if (XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
          GrabSuccess) {
        XSync(display_, False);
        return true;
      }
      QThread::msleep(10);
    }
    return false;
  }

  // Lets go of the keyboard and closes the window; the keyboard is free when this returns (the
  // server may serve other clients' requests before it notices a closed connection).
  void release() {
    if (!display_) return;
    XUngrabKeyboard(display_, CurrentTime);
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    if (ownsDisplay_) XCloseDisplay(display_);
    display_ = nullptr;
    window_ = None;
  }

  // Key presses that reached the grabbing window so far (reads what has arrived).
  int keyPresses() {
    if (!display_) return presses_;
    XEvent event;
    while (XCheckTypedWindowEvent(display_, window_, KeyPress, &event)) ++presses_;
    return presses_;
  }

 private:
  Display* display_ = nullptr;
  bool ownsDisplay_ = true;
  Window window_ = None;
  int presses_ = 0;
};

}  // namespace tolvane::test
