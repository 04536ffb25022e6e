#pragma once

#include <QString>

#include <functional>

namespace tolvane {

// The application's X display: whether there is one to work with, and the one orderly end when
// its server goes away.
class DisplayConnection {
 public:
  // What keeps the application from an X display (none set, or its server does not answer), as
  // one line for the person; empty when there is one. Asked before the application object is
  // made, which would otherwise end the process in its own way.
  static QString missingDisplayLine();

  // From here on the X server going away, whichever connection notices it and on whichever
  // thread, ends the process once: a line naming the lost display, then `ending` on the main
  // thread (it releases what it holds), then exit status 1. Neither Xlib nor Qt end the process
  // their own way meanwhile. Called once the application object exists.
  static void endOnLoss(std::function<void()> ending);
};

}  // namespace tolvane
