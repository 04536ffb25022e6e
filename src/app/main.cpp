#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include "app/app_delegate.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "platform/display_connection.h"
#include "platform/large_blocks.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"

using namespace tolvane;

namespace {

QString onOff(bool value) {
  return value ? QStringLiteral("是") : QStringLiteral("否");
}

// What this run works with, for whoever reads the log.
void logSettings(const AppSettings& settings) {
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 设置文件: %1").arg(settings.defaults().filePath()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 听写快捷键: %1")
                 .arg(settings.activateHotkey().displayString()));
  const auto translateKey = settings.translateHotkey();
  Log::write(QStringLiteral("[Tolvane] ℹ️ 翻译键: %1")
                 .arg(translateKey ? translateKey->displayString() : QStringLiteral("未设置")));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 识别语言: %1")
                 .arg(rawValue(settings.recognitionLanguage())));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 写作风格: %1").arg(settings.writingStyleKey()));
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 优化超时: %1 秒").arg(settings.llmTimeoutSeconds()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 翻译目标语言: %1")
                 .arg(settings.translateTargetLanguage()));
  Log::write(
      QStringLiteral("[Tolvane] ℹ️ 开机自启: %1").arg(onOff(settings.launchAtLogin())));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 模型文件夹: %1")
                 .arg(settings.asrModelPath().isEmpty() ? QStringLiteral("未设置")
                                                        : settings.asrModelPath()));
  Log::write(QStringLiteral("[Tolvane] ℹ️ 自定义提示词缓存: %1 条")
                 .arg(settings.customPromptsCache().size()));
}

// Whether this run is signed in, once the keychain has answered (a locked keyring may first ask
// the person for its password). Neither the token nor the account (its user name is often a
// phone number) is ever logged.
void logSession(AppSettings& settings) {
  const auto log = [&settings] {
    Log::write(QStringLiteral("[Tolvane] ℹ️ 已登录: %1").arg(onOff(settings.isLoggedIn())));
  };
  if (settings.isSessionLoaded()) {
    log();
  } else {
    QObject::connect(&settings, &AppSettings::sessionLoaded, &settings, log,
                     Qt::SingleShotConnection);
  }
}

// Tolvane is an X11 program: whatever window system the environment names (an exported
// "wayland", say), it runs on xcb. Only those that draw nowhere (tests, headless checks) stay.
bool drawsNowhere() {
  const QString platform =
      qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0).section(u':', 0, 0);
  return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

void chooseXcb() {
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platform != QStringLiteral("xcb") && !platform.startsWith(QStringLiteral("xcb:"))) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

// While the application object connects to the window system, Qt's messages are held back: when
// it cannot (xcb does not load), one line says so in place of Qt's abort and its reinstall hint.
QtMessageHandler gQtHandler = nullptr;
std::vector<std::tuple<QtMsgType, QString>>* gHeldMessages = nullptr;

void holdWhileConnecting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    Log::error(QStringLiteral("[Tolvane] ❌ 无法加载 X11 窗口系统（Qt 的 xcb 平台插件）：") +
               QStringLiteral("Tolvane只能在 X11 会话中运行"));
    std::_Exit(1);
  }
  if (gHeldMessages) gHeldMessages->emplace_back(type, text);
  Q_UNUSED(context);
}

// The farewell of a run asked to end before the delegate exists.
int endedEarly() {
  logFarewell();
  return 0;
}

// The application from the check of the display to the end of its main loop; what it made is
// released on the way out. Answers the exit status.
int run(int argc, char* argv[]) {
  // Without an X display there is nothing to work with: one line says so, in place of the
  // window system library's own farewell.
  if (!drawsNowhere()) {
    const QString missing = DisplayConnection::missingDisplayLine();
    if (!missing.isEmpty()) {
      Log::error(missing);
      return 1;
    }
    chooseXcb();
  }
  if (TerminationSignals::requested()) return endedEarly();

  std::vector<std::tuple<QtMsgType, QString>> held;
  gHeldMessages = &held;
  gQtHandler = qInstallMessageHandler(holdWhileConnecting);
  QApplication app(argc, argv);
  qInstallMessageHandler(gQtHandler);
  gHeldMessages = nullptr;
  for (const auto& [type, text] : held) gQtHandler(type, QMessageLogContext(), text);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);  // the status item keeps the application
  if (TerminationSignals::requested()) return endedEarly();

  // A second launch brings the first one's window back and ends here.
  SingleInstance instance;
  switch (instance.claim()) {
    case SingleInstance::Claim::primary:
      break;
    case SingleInstance::Claim::secondary:
      return TerminationSignals::requested() ? endedEarly() : 0;
    case SingleInstance::Claim::refused:
      return 1;
  }

  // The X server going away ends the application in one orderly way, with status 1.
  DisplayConnection::endOnLoss([] {
    if (AppDelegate* delegate = AppDelegate::shared()) {
      delegate->applicationWillTerminate();
    } else {
      logFarewell();
    }
  });

  // A signal that came during start-up so far is delivered at the first turn of the main loop.
  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app, quitApplication);

  wireSharedInstances([] {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->openSettings();
  });
  logSettings(AppSettings::shared());
  logSession(AppSettings::shared());

  // Lives until the main loop has ended; its windows go before the application object does.
  const auto owner = std::make_unique<AppDelegate>(AppServices::system());
  AppDelegate* delegate = owner.get();
  AppDelegate::setShared(delegate);
  QObject::connect(&instance, &SingleInstance::activationRequested, delegate, &AppDelegate::reopen);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, delegate, [delegate] {
    // Nothing another thread logs may follow the farewell.
    Log::keepOnlyThisThread();
    delegate->applicationWillTerminate();
  });
  // Start-up runs once the event loop turns, as after the launch has finished; not at all when
  // the application was asked to end before.
  QTimer::singleShot(0, delegate, [delegate] {
    if (!TerminationSignals::requested()) delegate->applicationDidFinishLaunching();
  });
  return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  LargeBlocks::giveBackWhenFreed();
  // From the first instant a signal ends the process in order.
  TerminationSignals::catchFromNowOn();
  const int status = run(argc, argv);
  // Threads of the libraries (the speech model still loading, say) may still run: the process
  // ends without tearing down the libraries' statics under them. Saves still on their way are
  // written first (a quit before the delegate existed); every log line went out as it was written.
  UserDefaults::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
