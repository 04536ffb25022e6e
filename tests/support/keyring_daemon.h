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

  // Whether this keyring still runs and answers a Secret Service call over the session bus.
  bool answers() { return process_.state() == QProcess::Running && serviceAnswers(); }
  // What the keyring said (its errors, an assertion that ended it).
  QString said() {
    said_ += QString::fromUtf8(process_.readAllStandardError());
    return said_;
  }

  // Whether the Secret Service on the session bus answers a call of its own, whoever serves it.
  static bool serviceAnswers() {
    QProcess ask;
    ask.start("dbus-send", {"--session", "--print-reply", "--reply-timeout=20000",
                            "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                            "org.freedesktop.DBus.Properties.Get",
                            "string:org.freedesktop.Secret.Service", "string:Collections"});
    return ask.waitForFinished(30000) && ask.exitStatus() == QProcess::NormalExit &&
           ask.exitCode() == 0 && ask.readAllStandardOutput().contains("variant");
  }
  // The process that serves the Secret Service on the session bus; 0 when none does.
  static qint64 servicePid() {
    QProcess ask;
    ask.start("dbus-send",
              {"--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
               "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
               "string:org.freedesktop.secrets"});
    if (!ask.waitForFinished(10000) || ask.exitCode() != 0) return 0;
    return ask.readAllStandardOutput().trimmed().split(' ').last().toLongLong();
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
  QString said_;
};

}  // namespace tolvane::test
