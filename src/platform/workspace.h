#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

#include "platform_service.h"

namespace tolvane {

// An application with a window on the desktop.
struct RunningApplication {
  qint64 processIdentifier = 0;
  // The class of its window's WM_CLASS; empty when the window has none.
  QString windowClass;
  // The file name of its executable; empty when it cannot be read.
  QString executableName;
  // The application's own folder: the one that holds its executable and, beside it, the
  // frameworks it ships. None for the shared system folders (/usr/bin and the like), which
  // belong to no single application, and when the executable cannot be read.
  std::optional<QString> executableFolder;
  // Among its windows is the clipboard window of a browser engine (Chromium's, which applications
  // built on Electron or CEF have too): it is built on that engine, whatever its name.
  bool browserEngine = false;
};

// What a process is doing: whether it has ended, whether it is stopped (by a signal or a
// debugger), and how long its main thread has been running or ready to run (waiting for a
// processor) since it started, where the system tells.
struct ProcessActivity {
  bool gone = false;
  bool stopped = false;
  std::optional<std::chrono::nanoseconds> runnable;
};

// The desktop's applications.
class Workspace : public PlatformService<Workspace> {
 public:
  virtual ~Workspace() = default;
  // The application of the active window; none when no window is active.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;
  // The application with this process; none when it has no window or has ended.
  virtual std::optional<RunningApplication> runningApplication(qint64 processIdentifier) = 0;

  // Asks the window that gets keys typed now whether its application responds, as window
  // managers ask it. The application answers once its event loop has taken in the events sent to
  // it before (keys typed just before among them); its toolkit may answer before it has handled
  // them. False when that window does not take the ask (or no window gets keys). Main thread
  // only, as keyWindowAnswer.
  virtual bool askKeyWindow() = 0;
  // When the application last asked answered, as seen here; nothing until it has.
  virtual std::optional<std::chrono::steady_clock::time_point> keyWindowAnswer() = 0;

  // The processes in which a browser engine renders the application's pages (Chromium's renderer
  // processes, among the application's descendants, but for those of its own interface); none for
  // another application.
  virtual std::vector<qint64> pageProcesses(qint64 processIdentifier) = 0;
  // What the process is doing now.
  virtual ProcessActivity processActivity(qint64 processIdentifier) = 0;
};

}  // namespace tolvane
