// Runs inside tests/support/with-pulseaudio and tests/support/with-desktop: how the real
// application program ends (asked to quit, its X server gone) and what it says where it cannot
// work (no X display, a Wayland session).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/single_instance.h"
#include "platform/key_code_map.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/app_process.h"
#include "support/model_entries.h"
#include "support/temp_environment.h"
#include "support/tiny_model.h"
#include "support/tray_host.h"  // Xlib: last
#include "support/wait.h"

#include <X11/keysym.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

// An X server of the test's own, which the test can take away.
class OwnXServer {
 public:
  ~OwnXServer() { stop(); }
  bool start() {
    // Xvfb picks a free display number and writes it once it accepts connections.
    server_.start("bash", {"-c",
                           "exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset "
                           "3>&1 2>/dev/null"});
    if (!server_.waitForReadyRead(30000)) return false;
    name_ = ":" + QString::fromLatin1(server_.readLine().trimmed());
    return name_.size() > 1;
  }
  // Killed, as a server that crashes. Killed, it would leave its socket file in the system's
  // temporary folder: the file is removed first, while the server still holds its display
  // number (no other server takes a number whose address is in use), so that the file removed
  // is its own; the connections made stay.
  void stop() {
    if (server_.state() == QProcess::NotRunning) return;
    if (name_.size() > 1) unlink(socketPath().constData());
    server_.kill();
    server_.waitForFinished(10000);
  }
  QString name() const { return name_; }

  // Whether the killed server left its socket in the system's temporary folder: a socket file
  // that nothing listens on. (Another server may have taken the number since: its socket answers
  // once it listens.)
  bool leftItsSocket() const {
    const QByteArray path = socketPath();
    return !waitUntil(
        [&] {
          if (!QFileInfo::exists(QString::fromLatin1(path))) return true;
          sockaddr_un address{};
          address.sun_family = AF_UNIX;
          std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
          const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const bool answers =
              connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
          close(connection);
          return answers;
        },
        10s);
  }

  // A key tapped through XTEST from a connection that is closed again at once, so that taking
  // the server away later does not end this test program.
  void tap(unsigned keycode) {
    Display* display = XOpenDisplay(name_.toLatin1().constData());
    if (!display) return;
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
  }

 private:
  QByteArray socketPath() const { return "/tmp/.X11-unix/X" + name_.mid(1).toLatin1(); }

  QProcess server_;
  QString name_;
};

// Whether the process catches the signal (its set of caught signals in /proc).
bool catches(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("SigCgt:")) {
      return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  return false;
}

// A child of `parent` running `program`, and its state letter ('T': stopped); 0 when none.
std::pair<pid_t, char> childRunning(qint64 parent, const QByteArray& program) {
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const pid_t pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();  // "pid (name) state ppid ..."
    const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
    if (open < 0 || close < 0) continue;
    const QList<QByteArray> rest = text.mid(close + 2).split(' ');
    if (rest.size() > 1 && rest[1].toLongLong() == parent &&
        text.mid(open + 1, close - open - 1) == program.left(15)) {
      return {pid, rest[0].isEmpty() ? '?' : rest[0][0]};
    }
  }
  return {0, '?'};
}

class AppLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under with-desktop";
    ASSERT_TRUE(test::installTinyModel());
  }

  // The program in this test's home; `change` adjusts its environment.
  std::unique_ptr<AppProcess> launch(const std::function<void(QProcessEnvironment&)>& change = {}) {
    auto app = std::make_unique<AppProcess>(QStringLiteral(TOLVANE_EXECUTABLE));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TOLVANE_API_BASE_URL", "http://127.0.0.1:9");  // nothing answers
    if (change) change(environment);
    app->process().setProcessEnvironment(environment);
    // Started as from a terminal, with no signal ignored, whatever this test was started with (a
    // signal ignored at start stays ignored, and the tests end the program by signals).
    app->process().setChildProcessModifier([] {
      for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
    });
    app->start();
    return app;
  }

  // Ended by itself, with this status, without a crash.
  static void expectEnded(AppProcess& app, int status) {
    ASSERT_TRUE(app.waitForFinished(20s)) << app.output().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.output().toStdString();
    EXPECT_EQ(app.process().exitCode(), status) << app.output().toStdString();
  }

  TempEnvironment env;
};

// At the first launch of a signed-out user both the main window and the settings window (on the
// account section) are on screen; every way of quitting still ends the program in order.
TEST_F(AppLifecycleTest, QuittingIsNeverRefusedWhateverWindowsAreShown) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.hasWindowManager());
  TrayHost tray(desktop);
  ASSERT_TRUE(tray.start());
  struct Way {
    const char* name;
    int signal;  // 0: Ctrl+Q in the main window; -1: the status menu's last item
  };
  for (const Way& way : {Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT}, Way{"SIGHUP", SIGHUP},
                         Way{"Ctrl+Q", 0}, Way{"status menu", -1}}) {
    SCOPED_TRACE(way.name);
    UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", false);
    auto app = launch();
    const qint64 pid = app->process().processId();
    ASSERT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    QList<Window> shown;
    ASSERT_TRUE(waitUntil(
        [&] {
          shown.clear();
          for (Window window : desktop.clientWindows()) {
            if (desktop.pid(window) == pid && desktop.isViewable(window)) shown << window;
          }
          return shown.size() == 2;
        },
        20s))
        << "the main window and the settings window";

    if (way.signal > 0) {
      ::kill(pid_t(pid), way.signal);
    } else if (way.signal < 0) {
      // A click on the docked icon opens the menu; its last item is "退出Tolvane".
      const Window icon = tray.icon(pid);
      ASSERT_NE(icon, Window(None)) << app->output().toStdString();
      const Window menu = tray.openMenu(pid, icon);
      ASSERT_NE(menu, Window(None));
      spinFor(300ms);
      const QRect menuArea = desktop.geometry(menu);
      desktop.click(QPoint(menuArea.center().x(), menuArea.bottom() - 10));
    } else {
      // A click on the main window's title bar (which the centred settings window leaves
      // free), then Ctrl+Q. The settings window comes to the front by itself a little later:
      // the click is repeated until the main window stays in front.
      const Window main = desktop.name(shown[0]) == "Tolvane" ? shown[0] : shown[1];
      const Window settings = main == shown[0] ? shown[1] : shown[0];
      const QPoint titleBar = desktop.geometry(main).topLeft() + QPoint(60, -8);
      ASSERT_FALSE(desktop.geometry(settings).contains(titleBar));
      ASSERT_TRUE(waitUntil(
          [&] {
            if (desktop.activeWindow() == main) {
              spinFor(500ms);
              if (desktop.activeWindow() == main) return true;
            }
            desktop.click(titleBar);
            spinFor(300ms);
            return false;
          },
          20s));
      Display* display = desktop.display();
      desktop.key(XKeysymToKeycode(display, XK_Control_L), true);
      desktop.tap(XKeysymToKeycode(display, XK_q));
      desktop.key(XKeysymToKeycode(display, XK_Control_L), false);
    }
    expectEnded(*app, 0);
    EXPECT_TRUE(app->output().trimmed().endsWith("[Tolvane] 👋 Tolvane已退出"))
        << app->output().toStdString();
  }
}

// The X server going away, while the program idles or records, or idles with the hotkey
// grabbed the way an untrusted process does: one line naming the display, status 1, no crash,
// the stored settings whole.
TEST_F(AppLifecycleTest, TheXServerGoingAwayEndsTheProgramInOrder) {
  // Also with Qt's warnings turned off, several times: the loss is read from the connection.
  enum class State { idle, recording, untrusted, quiet };
  for (const State state : {State::idle, State::recording, State::untrusted, State::quiet,
                            State::quiet, State::quiet, State::quiet}) {
    SCOPED_TRACE(int(state));
    UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
    OwnXServer server;
    ASSERT_TRUE(server.start());
    auto app = launch([&](QProcessEnvironment& environment) {
      environment.insert("DISPLAY", server.name());
      environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
      if (state == State::untrusted) environment.insert("XDG_SESSION_TYPE", "wayland");
      if (state == State::quiet) environment.insert("QT_LOGGING_RULES", "*.warning=false");
    });
    ASSERT_TRUE(app->waitForOutput("[Tolvane] ✅ 语音识别已就绪")) << app->output().toStdString();
    if (state == State::recording) {
      server.tap(KEY_RIGHTCTRL + KeyCodeMap::xKeycodeOffset);  // plays Fn
      ASSERT_TRUE(app->waitForOutput("[Tolvane] 🎙 开始录音")) << app->output().toStdString();
    }
    server.stop();
    EXPECT_FALSE(server.leftItsSocket()) << server.name().toStdString();
    expectEnded(*app, 1);
    const QString output = app->output();
    EXPECT_EQ(output.count("[Tolvane] ❌ 与 X 显示 " + server.name() + " 的连接已断开"), 1)
        << output.toStdString();

    const QStringList stored = QDir(env.configHome() + "/tolvane").entryList({"*.json"});
    ASSERT_FALSE(stored.isEmpty());
    for (const QString& name : stored) {
      QFile file(env.configHome() + "/tolvane/" + name);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_TRUE(QJsonDocument::fromJson(file.readAll()).isObject()) << name.toStdString();
    }
  }
}

// Without an X display to connect to: one line naming what is missing, status 1, and neither
// the window system library's reinstall hint nor an abort.
TEST_F(AppLifecycleTest, WithoutAnXDisplayOneLineSaysWhy) {
  struct Case {
    const char* display;  // nullptr: unset
    QString line;
  };
  for (const Case& missing :
       {Case{nullptr, "[Tolvane] ❌ 没有 X 显示（DISPLAY 未设置）：Tolvane只能在 X11 会话中运行"},
        Case{":9999", "[Tolvane] ❌ 无法连接 X 显示 :9999：Tolvane只能在 X11 会话中运行"}}) {
    SCOPED_TRACE(missing.display ? missing.display : "unset");
    auto app = launch([&](QProcessEnvironment& environment) {
      environment.remove("QT_QPA_PLATFORM");
      environment.remove("WAYLAND_DISPLAY");
      if (missing.display) {
        environment.insert("DISPLAY", missing.display);
      } else {
        environment.remove("DISPLAY");
      }
    });
    expectEnded(*app, 1);
    EXPECT_EQ(app->output().trimmed(), missing.line);
  }
}

// Asked to end while the speech model is provably still loading (its check, in a child process,
// held stopped): the program ends in order at once, without waiting for the model, and its
// farewell is its last line.
TEST_F(AppLifecycleTest, QuittingWhileTheModelLoadsEndsInOrder) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  int attempts = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_LT(++attempts, 30) << "the model's check was never caught while it ran";
    QFile::remove(env.root() + "/cache/tolvane/model-checks.json");  // the check runs again
    auto app = launch();
    const qint64 pid = app->process().processId();
    std::pair<pid_t, char> check;
    const auto loaded = [&] { return app->output().contains("[ASR] ✅ 离线模型初始化成功"); };
    ASSERT_TRUE(waitUntil(
        [&] {
          check = childRunning(pid, "tolvane-model-check");
          return check.first != 0 || loaded();
        },
        30s))
        << app->output().toStdString();
    if (check.first == 0) {  // the check ran and ended between two looks: no proof in this run
      EXPECT_TRUE(app->terminate()) << app->output().toStdString();
      --run;
      continue;
    }
    ::kill(check.first, SIGSTOP);
    const bool held = waitUntil([&] {
      check = childRunning(pid, "tolvane-model-check");
      return check.first == 0 || check.second == 'T' || check.second == 'Z';
    });
    if (!held || check.second != 'T') {  // the check ended first: no proof in this run
      EXPECT_TRUE(app->terminate()) << app->output().toStdString();
      --run;
      continue;
    }
    ::kill(pid_t(pid), SIGTERM);
    expectEnded(*app, 0);
    ::kill(check.first, SIGKILL);
    const QString output = app->output();
    EXPECT_TRUE(output.trimmed().endsWith("[Tolvane] 👋 Tolvane已退出")) << output.toStdString();
    EXPECT_FALSE(output.contains("[ASR] ✅ 离线模型初始化成功")) << output.toStdString();
  }
}

// From the first instant of main() on, a signal ends the program in order, even while it still
// asks another instance (that does not answer) to show itself.
TEST_F(AppLifecycleTest, ASignalFromTheFirstInstantEndsTheProgramInOrder) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  for (const bool anotherInstance : {false, true}) {
    SCOPED_TRACE(anotherInstance ? "asking another instance" : "alone");
    QLockFile lock(SingleInstance::defaultSocketPath() + ".lock");
    if (anotherInstance) {
      ASSERT_TRUE(lock.tryLock(0));
    }
    auto app = launch();
    const qint64 pid = app->process().processId();
    ASSERT_TRUE(waitUntil([&] { return catches(pid, SIGTERM); }, 20s))
        << "never caught: " << app->output().toStdString();
    ::kill(pid_t(pid), SIGTERM);
    expectEnded(*app, 0);
    EXPECT_TRUE(app->output().trimmed().endsWith("[Tolvane] 👋 Tolvane已退出"))
        << app->output().toStdString();
  }
}

// Tolvane is an X11 program: whatever window system the environment names, it runs on X11; where
// X11's window system cannot load (one of its libraries broken), one line says so.
TEST_F(AppLifecycleTest, ItRunsOnX11WhateverWindowSystemIsNamed) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  for (const char* platform : {"wayland", "wayland;xcb", "no-such-platform"}) {
    SCOPED_TRACE(platform);
    auto app = launch(
        [&](QProcessEnvironment& environment) { environment.insert("QT_QPA_PLATFORM", platform); });
    ASSERT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    EXPECT_TRUE(app->terminate()) << app->output().toStdString();
  }
  // A library only the X11 window system needs, broken.
  const QString libraries = env.root() + "/broken-libraries";
  QDir().mkpath(libraries);
  QFile broken(libraries + "/libxcb-icccm.so.4");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a library");
  broken.close();
  auto app = launch(
      [&](QProcessEnvironment& environment) { environment.insert("LD_LIBRARY_PATH", libraries); });
  expectEnded(*app, 1);
  EXPECT_EQ(app->output().trimmed(),
            "[Tolvane] ❌ 无法加载 X11 窗口系统（Qt 的 xcb 平台插件）：Tolvane只能在 X11 "
            "会话中运行");
}

// A lock that cannot be made (a folder in its place) is no other instance: a line says so and
// the program ends with status 1, without waiting for an answer.
TEST_F(AppLifecycleTest, ALockThatCannotBeMadeEndsTheProgramWithALine) {
  const QString lock = SingleInstance::defaultSocketPath() + ".lock";
  ASSERT_TRUE(QDir().mkpath(lock));
  auto app = launch();
  expectEnded(*app, 1);
  QDir(lock).removeRecursively();
  EXPECT_TRUE(app->output().contains("[Tolvane] ❌ 无法创建单实例锁 " + lock))
      << app->output().toStdString();
  EXPECT_FALSE(app->output().contains("没有回应")) << app->output().toStdString();
}

// In a Wayland session the X server (XWayland) hands over the keys of X windows only: the
// start-up says that the global hotkey needs an X11 session, and the program runs on.
TEST_F(AppLifecycleTest, AWaylandSessionIsToldThatTheHotkeyNeedsAnX11Session) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  for (const auto& [name, value] :
       {std::pair{"WAYLAND_DISPLAY", "wayland-0"}, std::pair{"XDG_SESSION_TYPE", "wayland"}}) {
    SCOPED_TRACE(name);
    auto app = launch([&](QProcessEnvironment& environment) { environment.insert(name, value); });
    ASSERT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    const QString output = app->output();
    for (const char* line :
         {"[Tolvane] ⚠️ 当前是 Wayland 会话：全局快捷键只在 X11 "
          "窗口有焦点时有效",
          "[Tolvane] ⚠️ 需要 Accessibility 权限，已弹出系统授权对话框",
          "[Tolvane] ⚠️ 全局快捷键需要 X11 会话：请登录 X11 会话"}) {
      EXPECT_TRUE(output.contains(line)) << line << "\n" << output.toStdString();
    }
    EXPECT_FALSE(output.contains("CGEventTap 注册成功")) << "no key event tap";
    EXPECT_TRUE(app->terminate()) << app->output().toStdString();
  }
}

// What a start makes of a model folder with a broken file: a token list or model that is a
// symbolic link leading nowhere, a folder, or an empty file (a download or a copy cut short leaves
// one) is no file. Without a usable model the program offers the download, and leaving that window
// ends it; a broken quantized model beside a good plain one leaves the plain one, which loads.
TEST_F(AppLifecycleTest, AStartPassesOverBrokenModelFiles) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  X11Desktop desktop;
  using enum ModelEntry;
  struct Case {
    const char* name;
    ModelEntry entry;
    bool besidePlainModel;  // the good model is "model.onnx", not "model.int8.onnx"
  };
  const Case cases[] = {
      {"tokens.txt", danglingLink, false},      {"tokens.txt", emptyFile, false},
      {"model.int8.onnx", danglingLink, false}, {"model.int8.onnx", emptyFile, false},
      {"model.int8.onnx", danglingLink, true},  {"model.int8.onnx", folder, true},
  };
  const QString modelFolder = env.dataHome() + "/Tolvane/Models/ASR/paraformer";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << describe(c.entry)
                                    << (c.besidePlainModel ? " beside model.onnx" : ""));
    // One start; a failed step ends the row, and the next row goes on.
    [&] {
      ASSERT_TRUE(QDir(modelFolder).removeRecursively());
      ASSERT_TRUE(installTinyModel());
      if (c.besidePlainModel) {
        ASSERT_TRUE(QFile::rename(modelFolder + "/model.int8.onnx", modelFolder + "/model.onnx"));
      }
      ASSERT_TRUE(makeModelEntry(modelFolder + "/" + c.name, c.entry, env.root() + "/elsewhere"));
      auto app = launch();
      const qint64 pid = app->process().processId();
      Window window = None;
      bool ready = false;
      ASSERT_TRUE(waitUntil(
          [&] {
            for (Window shown : desktop.windowsOf(pid)) {
              if (desktop.name(shown) == "下载语音识别模型") window = shown;
            }
            app->process().waitForReadyRead(10);
            const QString output = app->output();
            ready = output.contains("[Tolvane] ✅ 语音识别已就绪");
            return window != None || ready ||
                   output.contains("[Tolvane] ⚠️ 语音识别不可用") ||
                   app->process().state() == QProcess::NotRunning;
          },
          30s))
          << app->output().toStdString();
      const QString output = app->output();
      if (c.besidePlainModel) {
        EXPECT_TRUE(ready) << output.toStdString();
        EXPECT_TRUE(output.contains("[ASR] 📦 匹配到离线模型: model.onnx (类型: Paraformer)"))
            << output.toStdString();
        EXPECT_EQ(window, Window(None)) << "no download offered";
        EXPECT_TRUE(app->terminate()) << app->output().toStdString();
        return;
      }
      ASSERT_NE(window, Window(None)) << output.toStdString();
      desktop.close(window);
      expectEnded(*app, 0);
      const QString ended = app->output();
      EXPECT_TRUE(ended.contains("[Tolvane] ASR 模型未下载，退出应用")) << ended.toStdString();
      EXPECT_FALSE(ended.contains("匹配到离线模型")) << ended.toStdString();
      EXPECT_FALSE(ended.contains("[Tolvane] 🚀")) << ended.toStdString();
    }();
  }
}

}  // namespace
