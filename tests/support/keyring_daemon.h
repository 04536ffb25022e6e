#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>

#include "support/wait.h"

namespace tolvane::test {

// An unlocked gnome-keyring serving the Secret Service on the session bus of the test (a private
// one: run under with-desktop); ended with the object.
class KeyringDaemon {
 public:
  ~KeyringDaemon() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      process_.waitForFinished(3000);
    }
  }

  bool start() {
    using namespace std::chrono_literals;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");  // a keyring with a display would ask on screen
    process_.setProcessEnvironment(env);
    process_.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    if (!process_.waitForStarted()) return false;
    process_.write("test-keyring-password");
    process_.closeWriteChannel();
    return waitUntil(
        [] {
          QProcess ask;
          ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                  "string:org.freedesktop.secrets"});
          ask.waitForFinished(2000);
          return ask.readAllStandardOutput().contains("boolean true");
        },
        10s);
  }

 private:
  QProcess process_;
};

}  // namespace tolvane::test
