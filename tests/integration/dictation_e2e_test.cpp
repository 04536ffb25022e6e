// Runs inside tests/support/with-pulseaudio and tests/support/with-desktop: the real application
// program on a private desktop (X server, window manager, session and accessibility buses, a
// keyring, a microphone that hears what is played), a real application to type into, the fake
// cloud service, and keys sent through XTEST from a connection of the test's own.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include "platform/key_code_map.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "stores/history_entry.h"
#include "support/app_process.h"
#include "support/fake_cloud_server.h"
#include "support/keyring_daemon.h"
#include "support/tiny_model.h"
#include "support/tray_host.h"  // Xlib: last
#include "support/wait.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kHotkey = KEY_RIGHTCTRL + KeyCodeMap::xKeycodeOffset;  // plays Fn on X11
constexpr unsigned kEscape = KEY_ESC + KeyCodeMap::xKeycodeOffset;
const QString kRecognised = QStringLiteral("你好世界");  // what the tiny model hears in speech

// Notes whether the application's 40 x 40 indicator window was on screen.
class IndicatorWatch {
 public:
  IndicatorWatch(X11Desktop& desktop, qint64 pid) : desktop_(desktop), pid_(pid) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { isShown(); });
    timer_.start();
  }
  // Every look that finds it shown notes it, the test's own looks as well as the timer's.
  bool isShown() {
    for (Window window : desktop_.windowsOf(pid_)) {
      if (desktop_.geometry(window).size() == QSize(40, 40)) return seen_ = true;
    }
    return false;
  }
  bool wasSeen() const { return seen_; }

 private:
  X11Desktop& desktop_;
  qint64 pid_;
  QTimer timer_;
  bool seen_ = false;
};

class DictationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                             "TOLVANE_PLAY_WAV", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      ASSERT_FALSE(qEnvironmentVariableIsEmpty(name)) << name << ": run under with-desktop";
    }
    ASSERT_TRUE(desktop.hasWindowManager());
    ASSERT_TRUE(keyring.start());
    ASSERT_TRUE(cloud.start());
    installModel();
    // Not a first launch: no settings window takes the focus from the target.
    UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", true);
    Keychain::shared().remove(AppSettings::keychainService, AppSettings::tokenAccount,
                              Keychain::Store::Current);
    speech = dataHome() + "/speech.wav";
    ASSERT_EQ(QProcess::execute("espeak-ng", {"-w", speech, "Seven quick dictation tests"}), 0);
    report = dataHome() + "/typed.txt";
    QFile::remove(report);
  }
  void TearDown() override {
    if (target.state() != QProcess::NotRunning) {
      target.terminate();
      target.waitForFinished(3000);
    }
  }

  static QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }

  void installModel() { ASSERT_TRUE(test::installTinyModel()); }

  // Started with the test's environment less the variables named in `unset`.
  std::unique_ptr<AppProcess> launch(const QStringList& unset = {}) {
    auto app = std::make_unique<AppProcess>(QStringLiteral(TOLVANE_EXECUTABLE));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset) env.remove(name);
    env.insert("TOLVANE_API_BASE_URL", QString::fromStdString(cloud.baseUrl()));
    env.insert("QT_QPA_PLATFORM", "xcb");  // on the desktop, whatever this test program uses
    app->process().setProcessEnvironment(env);
    app->start();
    return app;
  }
  std::unique_ptr<AppProcess> startTolvane(const QStringList& unset = {}) {
    auto app = launch(unset);
    EXPECT_TRUE(app->waitForOutput("[Tolvane] 🚀")) << app->output().toStdString();
    EXPECT_TRUE(app->waitForOutput("[Tolvane] ✅ 语音识别已就绪")) << app->output().toStdString();
    // Its main window comes to the front at start-up; the target must come after that.
    const qint64 pid = app->process().processId();
    EXPECT_TRUE(waitUntil([&] { return desktop.pid(desktop.activeWindow()) == pid; }, 10s));
    return app;
  }

  // The text field that has the focus when the dictation starts. A window manager may keep a
  // new window from taking the focus, or another window may come forward just after it: then it
  // is clicked, as a user would, until it stays in front.
  bool startTarget() {
    target.start("/usr/bin/python3",
                 {QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/gtk_text_target.py"), report});
    const QString title = QStringLiteral("Tolvane GTK text target");
    auto inFront = [&] { return desktop.name(desktop.activeWindow()) == title; };
    return waitUntil(
        [&] {
          if (inFront()) {
            spinFor(300ms);
            if (inFront()) return true;
          }
          for (Window window : desktop.clientWindows()) {
            if (desktop.name(window) == title) desktop.click(desktop.geometry(window).center());
          }
          spinFor(300ms);
          return false;
        },
        20s);
  }
  QString typed() {
    QFile file(report);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // The history as the application stored it.
  QList<HistoryEntry> history() {
    const auto standard = UserDefaults::standard();
    const auto data = standard->data(QStringLiteral("stats.history"));
    if (!data) return {};
    return HistoryEntry::decodeList(*data).value_or(QList<HistoryEntry>{});
  }

  void playSpeech() {
    ASSERT_EQ(QProcess::execute(qEnvironmentVariable("TOLVANE_PLAY_WAV"), {speech}), 0);
  }

  // Hotkey, speech, hotkey; true once `expected` was typed.
  bool dictate(AppProcess& app, const QString& expected) {
    IndicatorWatch indicator(desktop, app.process().processId());
    desktop.tap(kHotkey);
    EXPECT_TRUE(waitUntil([&] { return indicator.isShown(); })) << "the indicator comes up";
    screenshot("e2e_recording");
    playSpeech();
    desktop.tap(kHotkey);
    const bool arrived = waitUntil([&] { return typed() == expected; }, 20s);
    screenshot("e2e_typed");
    EXPECT_TRUE(waitUntil([&] { return !indicator.isShown(); })) << "and goes again";
    EXPECT_TRUE(indicator.wasSeen());
    return arrived;
  }

  static void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
    QProcess::execute(
        "import", {"-window", "root", QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/%1.png").arg(name)});
  }

  X11Desktop desktop;
  KeyringDaemon keyring;
  QProcess target;
  FakeCloudServer cloud;
  QString speech;
  QString report;
};

TEST_F(DictationEndToEndTest, SpeechIsTypedIntoTheFocusedApplicationAndEscapeTypesNothing) {
  auto app = startTolvane();
  ASSERT_TRUE(startTarget());

  EXPECT_TRUE(dictate(*app, kRecognised)) << typed().toStdString() << "\n"
                                          << app->output().toStdString();
  ASSERT_TRUE(waitUntil([&] { return history().size() == 1; })) << "the history holds it";
  EXPECT_EQ(history().first().text, kRecognised);
  EXPECT_EQ(history().first().rawText, kRecognised);

  // Escape while recording: nothing is typed and nothing recorded.
  IndicatorWatch indicator(desktop, app->process().processId());
  desktop.tap(kHotkey);
  ASSERT_TRUE(waitUntil([&] { return indicator.isShown(); }));
  playSpeech();
  desktop.tap(kEscape);
  EXPECT_TRUE(app->waitForOutput("[Tolvane] ❌ 录音已取消", 5s));
  EXPECT_TRUE(waitUntil([&] { return !indicator.isShown(); }, 20s)) << "the cancel mark goes";
  spinFor(1s);
  EXPECT_EQ(typed(), kRecognised);
  EXPECT_EQ(history().size(), 1);

  EXPECT_TRUE(app->terminate());
  EXPECT_TRUE(app->output().contains("[Tolvane] 👋 Tolvane已退出"));
}

// Started with no locale at all, as a service manager or an autostart may start it: the
// recognised Chinese text arrives all the same.
TEST_F(DictationEndToEndTest, WithNoLocaleSetTheDictationIsTypedAllTheSame) {
  QStringList locale{"LANG", "LANGUAGE"};
  for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
    if (name.startsWith("LC_")) locale << name;
  }
  auto app = startTolvane(locale);
  ASSERT_TRUE(startTarget());
  EXPECT_TRUE(dictate(*app, kRecognised)) << typed().toStdString() << "\n"
                                          << app->output().toStdString();
  EXPECT_TRUE(app->terminate());
}

TEST_F(DictationEndToEndTest, SignedInTheServicesRewriteIsTyped) {
  const auto account = cloud.addAccount("13800000000", "secret", "张三");
  UserDefaults::suite(AppSettings::suiteName)
      ->setString(QStringLiteral("authToken"),
                  QString::fromStdString(cloud.issueToken(account.userId)));
  auto app = startTolvane();
  ASSERT_TRUE(startTarget());
  const QString rewritten = QStringLiteral("【优化】") + kRecognised;
  EXPECT_TRUE(dictate(*app, rewritten)) << typed().toStdString() << "\n"
                                        << app->output().toStdString();
  ASSERT_TRUE(
      waitUntil([&] { return !history().isEmpty() && history().first().text == rewritten; }));
  EXPECT_EQ(history().first().rawText, kRecognised);
  EXPECT_TRUE(app->terminate());
  EXPECT_FALSE(app->output().contains("无法访问系统密钥环")) << "the token went to the keyring";
}

TEST_F(DictationEndToEndTest, ASecondLaunchRaisesTheFirst) {
  auto first = startTolvane();
  ASSERT_TRUE(startTarget());
  const qint64 firstPid = first->process().processId();
  ASSERT_NE(desktop.pid(desktop.activeWindow()), firstPid) << "the target is in front";

  auto second = launch();
  EXPECT_TRUE(second->waitForFinished(10s));
  EXPECT_EQ(second->process().exitCode(), 0);
  EXPECT_FALSE(second->output().contains("[Tolvane] 🚀"));
  EXPECT_TRUE(waitUntil([&] {
    const Window active = desktop.activeWindow();
    return desktop.pid(active) == firstPid && desktop.name(active) == "Tolvane";
  })) << "the first one's main window is in front";

  // Closing the last window leaves the application running; the next launch brings it back.
  const Window mainWindow = desktop.activeWindow();
  desktop.close(mainWindow);
  ASSERT_TRUE(waitUntil([&] { return !desktop.isViewable(mainWindow); }));
  spinFor(500ms);
  EXPECT_EQ(first->process().state(), QProcess::Running);
  auto third = launch();
  EXPECT_TRUE(third->waitForFinished(10s));
  EXPECT_TRUE(waitUntil([&] {
    const Window active = desktop.activeWindow();
    return desktop.pid(active) == firstPid && desktop.name(active) == "Tolvane";
  })) << "the main window is shown again";
  EXPECT_TRUE(first->terminate());
}

// The status item in a real system tray host: its icon is docked, a click on it opens the
// status menu, and the menu's last item, "退出Tolvane", ends the application.
TEST_F(DictationEndToEndTest, TheStatusItemSitsInTheTrayAndItsMenuQuits) {
  TrayHost tray(desktop);
  ASSERT_TRUE(tray.start());

  auto app = startTolvane();
  const qint64 pid = app->process().processId();
  const Window icon = tray.icon(pid);
  ASSERT_NE(icon, Window(None)) << "the icon is docked in the tray\n"
                                << app->output().toStdString();
  const QRect iconArea = desktop.geometry(icon);
  EXPECT_LE(iconArea.width(), 64);
  EXPECT_GT(iconArea.width(), 0);

  const Window menu = tray.openMenu(pid, icon);
  ASSERT_NE(menu, Window(None)) << "a click opens the menu";
  spinFor(300ms);
  screenshot("status_item_menu_in_tray");

  // The last item, a few pixels above the menu's lower edge.
  const QRect menuArea = desktop.geometry(menu);
  desktop.click(QPoint(menuArea.center().x(), menuArea.bottom() - 10));
  ASSERT_TRUE(app->waitForFinished(15s)) << app->output().toStdString();
  EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->process().exitCode(), 0);
}

TEST_F(DictationEndToEndTest, WithoutModelOrNetworkTheDownloadWindowTellsWhyAndLeavingItQuits) {
  QDir(dataHome() + "/Tolvane/Models/ASR").removeRecursively();
  AppProcess app(QStringLiteral(TOLVANE_EXECUTABLE));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("TOLVANE_MODEL_URL", "http://127.0.0.1:9/model.int8.onnx");  // nothing answers
  env.insert("TOLVANE_API_BASE_URL", QString::fromStdString(cloud.baseUrl()));
  app.process().setProcessEnvironment(env);
  app.start();

  Window window = None;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (Window w : desktop.windowsOf(app.process().processId())) {
          if (desktop.name(w) == "下载语音识别模型") window = w;
        }
        return window != None;
      },
      20s))
      << app.output().toStdString();
  // Focused by a click on its explanation, then Return starts the download.
  desktop.click(desktop.geometry(window).topLeft() + QPoint(30, 30));
  spinFor(200ms);
  desktop.tap(KEY_ENTER + KeyCodeMap::xKeycodeOffset);
  ASSERT_TRUE(app.waitForOutput("[ModelDownload] 下载失败", 20s)) << app.output().toStdString();
  spinFor(300ms);
  QProcess::execute(
      "import",
      {"-window", "root", QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/download_without_network.png")});
  EXPECT_FALSE(app.output().contains("[Tolvane] 🚀"));

  desktop.tap(kEscape);  // "退出"
  ASSERT_TRUE(app.waitForFinished(15s));
  EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process().exitCode(), 0);
  EXPECT_TRUE(app.output().contains("[Tolvane] ASR 模型未下载，退出应用"));
  EXPECT_FALSE(app.output().contains("[Tolvane] 🚀"));
}

}  // namespace
