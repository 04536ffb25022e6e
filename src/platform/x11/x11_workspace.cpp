// The workspace on X11: the active window from _NET_ACTIVE_WINDOW (else the input focus), its
// process from _NET_WM_PID (else the X-Resource extension), and the executable from /proc.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/log.h"
#include "platform/workspace.h"
#include "platform/x11/x11_connection.h"

#include <xcb/xcb.h>

namespace tolvane {
namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> own(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

// Folders that hold the executables of many applications: no application's own folder.
bool isSharedFolder(const QString& folder) {
  static const QStringList shared = [] {
    QStringList folders;
    for (const char* path :
         {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
          "/usr/games", "/usr/local/games", "/usr/libexec", "/snap/bin"}) {
      const QString canonical = QFileInfo(QString::fromLatin1(path)).canonicalFilePath();
      folders << (canonical.isEmpty() ? QString::fromLatin1(path) : canonical);
    }
    return folders;
  }();
  return shared.contains(folder);
}

class X11Workspace : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    std::lock_guard lock(mutex_);
    if (!connect()) return std::nullopt;
    xcb_window_t window = activeWindow();
    if (window == XCB_WINDOW_NONE) window = focusedTopLevel();
    if (window == XCB_WINDOW_NONE) return std::nullopt;
    const qint64 pid = windowPid(window);
    if (pid <= 0) return std::nullopt;
    return describe(pid, window);
  }

  std::optional<RunningApplication> runningApplication(qint64 processIdentifier) override {
    std::lock_guard lock(mutex_);
    if (processIdentifier <= 0 ||
        !QFileInfo::exists(QStringLiteral("/proc/%1").arg(processIdentifier))) {
      return std::nullopt;
    }
    xcb_window_t window = XCB_WINDOW_NONE;
    if (connect()) {
      const xcb_window_t active = activeWindow();
      window = (active != XCB_WINDOW_NONE && windowPid(active) == processIdentifier)
                   ? active
                   : clientWindowOf(processIdentifier);
    }
    return describe(processIdentifier, window);
  }

 private:
  bool connect() {
    if (connection_) return true;
    if (triedToConnect_) return false;
    triedToConnect_ = true;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ 无法连接 X 显示服务器，找不到前台应用"));
      return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    connection_ = connection;
    root_ = screens.data->root;
    activeAtom_ = atom("_NET_ACTIVE_WINDOW");
    pidAtom_ = atom("_NET_WM_PID");
    clientListAtom_ = atom("_NET_CLIENT_LIST");
    return true;
  }

  xcb_atom_t atom(const char* name) {
    auto reply = own(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // The 32-bit values of a property, or nothing.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                  uint32_t maxValues = 1) {
    if (property == XCB_ATOM_NONE) return {};
    auto reply = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, maxValues),
        nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
  }

  xcb_window_t activeWindow() {
    const auto values = cardinals(root_, activeAtom_, XCB_ATOM_WINDOW);
    return values.empty() ? xcb_window_t(XCB_WINDOW_NONE) : values.front();
  }

  // The top-level window holding the input focus, when no window manager names an active one.
  xcb_window_t focusedTopLevel() {
    auto focus =
        own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_) {
      return XCB_WINDOW_NONE;
    }
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 64; ++depth) {
      if (hasClass(window)) return window;
      auto tree =
          own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
      if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) return window;
      window = tree->parent;
    }
    return window;
  }

  qint64 windowPid(xcb_window_t window) {
    const auto values = cardinals(window, pidAtom_, XCB_ATOM_CARDINAL);
    if (!values.empty() && values.front() > 0) return values.front();
    return x11::localClientProcess(connection_, window);
  }

  xcb_window_t clientWindowOf(qint64 pid) {
    for (uint32_t window : cardinals(root_, clientListAtom_, XCB_ATOM_WINDOW, 4096)) {
      if (windowPid(window) == pid) return window;
    }
    return XCB_WINDOW_NONE;
  }

  bool hasClass(xcb_window_t window) { return !windowClass(window).isEmpty(); }

  // The class of WM_CLASS (its second text).
  QString windowClass(xcb_window_t window) {
    auto reply = own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    if (!reply || reply->format != 8) return {};
    const auto* chars = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const QByteArray value(chars, xcb_get_property_value_length(reply.get()));
    const QList<QByteArray> parts = value.split('\0');
    return parts.size() >= 2 ? QString::fromLatin1(parts.at(1)) : QString();
  }

  RunningApplication describe(qint64 pid, xcb_window_t window) {
    RunningApplication application;
    application.processIdentifier = pid;
    if (window != XCB_WINDOW_NONE) application.windowClass = windowClass(window);
    QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    executable.remove(QStringLiteral(" (deleted)"));
    if (!executable.isEmpty()) {
      const QFileInfo info(executable);
      application.executableName = info.fileName();
      const QString folder = info.absolutePath();
      if (!isSharedFolder(folder)) application.executableFolder = folder;
    }
    return application;
  }

  std::mutex mutex_;
  bool triedToConnect_ = false;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
  xcb_atom_t clientListAtom_ = XCB_ATOM_NONE;
};

}  // namespace

template <>
Workspace& PlatformService<Workspace>::systemInstance() {
  static X11Workspace* workspace = new X11Workspace;
  return *workspace;
}

}  // namespace tolvane
