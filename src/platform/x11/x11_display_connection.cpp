// The X server going away. Each connection of the process notices it on its own: the key
// event tap's on the tap's thread, Qt's on the main thread (it then calls exit()), the others on
// the main thread inside Xlib. Left to themselves, two of them call exit() at once and the
// process crashes in its own teardown. Here the first notice wins: on the main thread it ends
// the process at once; elsewhere it asks the main thread to. Qt's notice is taken from the state
// of its connection, at its warning or else at its exit(), whatever its warnings say or whether
// they are shown at all.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/display_connection.h"
#include "platform/log.h"
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace tolvane {
namespace {

const QString kX11Only = QStringLiteral("Tolvane只能在 X11 会话中运行");

std::function<void()>& endingStep() {
  static auto* step = new std::function<void()>;
  return *step;
}

std::atomic<bool> gEnding{false};
QtMessageHandler gQtHandler = nullptr;

QString displayName() {
  return qEnvironmentVariable("DISPLAY");
}

bool onMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// On the main thread. Returns only to a connection that reports the loss again while ending.
void end() {
  if (gEnding.exchange(true)) return;
  Log::keepOnlyThisThread();
  Log::error(
      QStringLiteral("[Tolvane] ❌ 与 X 显示 %1 的连接已断开，Tolvane退出").arg(displayName()));
  if (const auto& step = endingStep()) step();
  // Not exit(): the other threads still run, and the window system's objects cannot be torn down
  // without their server. What is stored was written whole when it was saved.
  ::_exit(1);
}

void noticeLoss() {
  if (onMainThread()) {
    end();
  } else if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, &end, Qt::QueuedConnection);
  }
}

// Whether Qt's own connection to the X server is broken.
bool qtConnectionLost() {
  const auto* x11 =
      qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && xcb_connection_has_error(connection) != 0;
}

// Qt's connection, finding itself broken, warns and calls exit(): the warning, when shown, is the
// first moment to end; exit() the last.
void filterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gQtHandler) gQtHandler(type, context, message);
  if (onMainThread() && qtConnectionLost()) end();
}

void endAtExit() {
  if (!gEnding && onMainThread() && qtConnectionLost()) end();
}

}  // namespace

QString DisplayConnection::missingDisplayLine() {
  const QString name = displayName();
  if (name.isEmpty()) {
    return QStringLiteral("[Tolvane] ❌ 没有 X 显示（DISPLAY 未设置）：") + kX11Only;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    return QStringLiteral("[Tolvane] ❌ 无法连接 X 显示 %1：").arg(name) + kX11Only;
  }
  XCloseDisplay(display);
  return {};
}

void DisplayConnection::endOnLoss(std::function<void()> ending) {
  endingStep() = std::move(ending);
  x11::setLossHandler(noticeLoss);
  x11::handleLoss();  // in place of the one Qt installed with its connection
  gQtHandler = qInstallMessageHandler(filterQtMessage);
  std::atexit(endAtExit);
}

}  // namespace tolvane
