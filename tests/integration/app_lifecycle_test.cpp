// Runs inside tests/support/with-pulseaudio and tests/support/with-desktop: how the real
// application program ends (asked to quit, its X server gone) and what it says where it cannot
// work (no X display, a Wayland session).
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <signal.h>

#include "platform/key_code_map.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/app_process.h"
#include "support/temp_environment.h"
#include "support/wait.h"
#include "support/x11_desktop.h"  // Xlib: last

#include <X11/keysym.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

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
  struct Way {
    const char* name;
    int signal;  // 0: Ctrl+Q in the main window
  };
  for (const Way& way :
       {Way{"SIGTERM", SIGTERM}, Way{"SIGINT", SIGINT}, Way{"SIGHUP", SIGHUP}, Way{"Ctrl+Q", 0}}) {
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

    if (way.signal != 0) {
      ::kill(pid_t(pid), way.signal);
    } else {
      // A click on a part of the main window that the settings window leaves free (away from
      // the menu bar), then Ctrl+Q.
      const Window main = desktop.name(shown[0]) == "Tolvane" ? shown[0] : shown[1];
      const Window settings = main == shown[0] ? shown[1] : shown[0];
      const QRect mainArea = desktop.geometry(main).adjusted(8, 8, -8, -8);
      const QRect covered = desktop.geometry(settings);
      for (const QPoint& point : {mainArea.bottomLeft(), mainArea.bottomRight()}) {
        if (!covered.contains(point)) {
          desktop.click(point);
          break;
        }
      }
      ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() == main; }, 10s));
      spinFor(500ms);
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

}  // namespace
