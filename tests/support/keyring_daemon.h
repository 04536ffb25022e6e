#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>

#include "support/wait.h"

namespace tolvane::test {

// A gnome-keyring serving the Secret Service on the session bus of the test (a private one: run
// under with-desktop); ended with the object.
class KeyringDaemon {
 public:
  enum class Kind {
    // A login keyring, unlocked, that never asks: it does not see the display.
    unlocked,
    // The same keyring, whose prompts (to unlock it once locked) show on the test's display.
    asking,
    // No login keyring yet: the first save asks on the test's display for a new one's password.
    withoutKeyring,
  };
  static constexpr const char* password = "keyringpw";

  ~KeyringDaemon() {
    for (QProcess* process : {&process_, &prompter_}) {
      if (process->state() != QProcess::NotRunning) {
        process->terminate();
        process->waitForFinished(3000);
      }
    }
  }

  bool start(Kind kind = Kind::unlocked) {
    using namespace std::chrono_literals;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (kind == Kind::unlocked) {
      env.remove("DISPLAY");  // a keyring with a display would ask on screen
    } else {
      // The keyring's prompter, started here as the session bus offers no services to start: it
      // shows the prompts on the display, and stays until it is ended.
      QProcessEnvironment prompterEnv = env;
      prompterEnv.insert("GCR_PERSIST", "1");
      prompter_.setProcessEnvironment(prompterEnv);
      prompter_.start("/usr/libexec/gcr-prompter", {});
      if (!prompter_.waitForStarted() ||
          !waitUntil([] { return hasOwner("org.gnome.keyring.SystemPrompter"); }, 10s)) {
        return false;
      }
    }
    process_.setProcessEnvironment(env);
    QStringList arguments = {"--foreground", "--components=secrets"};
    if (kind != Kind::withoutKeyring) arguments << "--unlock";
    process_.start("gnome-keyring-daemon", arguments);
    if (!process_.waitForStarted()) return false;
    if (kind != Kind::withoutKeyring) process_.write(password);
    process_.closeWriteChannel();
    return waitUntil([] { return hasOwner("org.freedesktop.secrets"); }, 10s);
  }

 private:
  // Whether a process owns the name on the session bus.
  static bool hasOwner(const QString& name) {
    QProcess ask;
    ask.start("dbus-send",
              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    ask.waitForFinished(2000);
    return ask.readAllStandardOutput().contains("boolean true");
  }

  QProcess process_;
  QProcess prompter_;
};

}  // namespace tolvane::test
