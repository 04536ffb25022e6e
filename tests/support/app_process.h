#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <chrono>

#include "platform/user_defaults.h"
#include "support/wait.h"

namespace tolvane::test {

// The application program as a child process, its log collected. The application runs until it
// is told to end, as a session end tells it (SIGTERM).
class AppProcess {
 public:
  explicit AppProcess(const QString& program) : program_(program) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
  }
  ~AppProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  QProcess& process() { return process_; }
  // Settings this process saved are on the disk first, for the program to read.
  void start(const QStringList& arguments = {}) {
    UserDefaults::flush();
    process_.start(program_, arguments);
  }

  // Everything the program wrote so far.
  QString output() {
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
  }
  bool waitForOutput(const QString& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return waitUntil(
               [&] {
                 process_.waitForReadyRead(10);
                 return output().contains(text) || process_.state() == QProcess::NotRunning;
               },
               timeout) &&
           output().contains(text);
  }
  bool waitForFinished(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const bool finished =
        process_.state() == QProcess::NotRunning || process_.waitForFinished(int(timeout.count()));
    output();
    return finished;
  }
  // Asks the program to end; true when it ended by itself with status 0.
  bool terminate(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    if (process_.state() != QProcess::NotRunning) process_.terminate();
    return waitForFinished(timeout) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }

 private:
  QString program_;
  QProcess process_;
  QString output_;
};

}  // namespace tolvane::test
