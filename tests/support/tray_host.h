#pragma once

// A system tray host (trayer) on the private desktop, and what a person does with an icon docked
// in it: a click opens the icon's menu.
#include <QList>
#include <QProcess>

#include <chrono>

#include "support/wait.h"
#include "support/x11_desktop.h"  // Xlib: users include this header last

namespace tolvane::test {

class TrayHost {
 public:
  explicit TrayHost(X11Desktop& desktop) : desktop_(desktop) {}
  ~TrayHost() {
    process_.terminate();
    process_.waitForFinished(3000);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // True once the host owns the screen's tray selection.
  bool start() {
    process_.start("trayer",
                   {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                    "32", "--SetDockType", "true", "--SetPartialStrut", "true"});
    return process_.waitForStarted() &&
           waitUntil([&] { return desktop_.hasSystemTray(); }, std::chrono::seconds(10));
  }

  // The icon of the process docked in the tray; None when it did not come within `timeout`.
  Window icon(qint64 processId, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    Window found = None;
    waitUntil(
        [&] {
          found = desktop_.windowsOfInside(processId, process_.processId()).value(0, None);
          return found != None;
        },
        timeout);
    return found;
  }

  // Clicks the icon until a new window of the process (its menu) appears; None when none did.
  Window openMenu(qint64 processId, Window icon,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const QRect area = desktop_.geometry(icon);
    const QList<Window> before = desktop_.windowsOf(processId);
    Window menu = None;
    waitUntil(
        [&] {
          desktop_.click(area.center());
          return waitUntil(
              [&] {
                for (Window window : desktop_.windowsOf(processId)) {
                  if (!before.contains(window)) menu = window;
                }
                return menu != None;
              },
              std::chrono::seconds(2));
        },
        timeout);
    return menu;
  }

 private:
  X11Desktop& desktop_;
  QProcess process_;
};

}  // namespace tolvane::test
