// Runs inside tests/support/with-pulseaudio and tests/support/with-desktop: how the real
// application program ends (asked to quit, its X server gone) and what it says where it cannot
// work (no X display, a Wayland session).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <signal.h>

#include "platform/key_code_map.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/app_process.h"
#include "support/temp_environment.h"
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
  void stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(10000);
  }
  QString name() const { return name_; }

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
  QProcess server_;
  QString name_;
};

class AppLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under with-desktop";
    const QString folder = env.dataHome() + "/Tolvane/Models/ASR/paraformer";
    QDir().mkpath(folder);
    for (const char* name : {"model.int8.onnx", "tokens.txt"}) {
      ASSERT_TRUE(QFile::copy(QStringLiteral(TOLVANE_TINY_MODELS_DIR "/paraformer-zh-tiny/") + name,
                              folder + "/" + name));
    }
  }

  // The program in this test's home; `change` adjusts its environment.
  std::unique_ptr<AppProcess> launch(const std::function<void(QProcessEnvironment&)>& change = {}) {
    auto app = std::make_unique<AppProcess>(QStringLiteral(TOLVANE_EXECUTABLE));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TOLVANE_API_BASE_URL", "http://127.0.0.1:9");  // nothing answers
    if (change) change(environment);
    app->process().setProcessEnvironment(environment);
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
  enum class State { idle, recording, untrusted };
  for (const State state : {State::idle, State::recording, State::untrusted}) {
    SCOPED_TRACE(int(state));
    UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
    OwnXServer server;
    ASSERT_TRUE(server.start());
    auto app = launch([&](QProcessEnvironment& environment) {
      environment.insert("DISPLAY", server.name());
      environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
      if (state == State::untrusted) environment.insert("XDG_SESSION_TYPE", "wayland");
    });
    ASSERT_TRUE(app->waitForOutput("[Tolvane] ✅ 语音识别已就绪")) << app->output().toStdString();
    if (state == State::recording) {
      server.tap(KEY_RIGHTCTRL + KeyCodeMap::xKeycodeOffset);  // plays Fn
      ASSERT_TRUE(app->waitForOutput("[Tolvane] 🎙 开始录音")) << app->output().toStdString();
    }
    server.stop();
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

// Asked to end while the speech model is still loading on its own thread: the program ends in
// order, and the loading thread does not find the libraries torn down under it.
TEST_F(AppLifecycleTest, QuittingWhileTheModelLoadsEndsInOrder) {
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    auto app = launch();
    ASSERT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    ::kill(pid_t(app->process().processId()), SIGTERM);
    expectEnded(*app, 0);
  }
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

}  // namespace
