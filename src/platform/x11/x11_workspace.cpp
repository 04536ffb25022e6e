// The workspace on X11: the active window from _NET_ACTIVE_WINDOW (else the input focus), its
// process from _NET_WM_PID (else the X-Resource extension), and the executable from /proc.
// Whether an application responds is asked over an X connection of our own, as window managers
// ask it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/log.h"
#include "platform/workspace.h"
#include "platform/x11/x11_connection.h"

#include <xcb/xcb.h>

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;
using x11::owned;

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

// Asks applications whether they respond, as window managers do: a _NET_WM_PING message to the
// top-level window, which the application sends back to the root window once its event loop
// gets to it. Over a connection of its own, which sees those answers: toolkits send them with
// the mask of the root's children (GTK) or of the root itself (Qt), so both are selected.
class ResponseCheck {
 public:
  ~ResponseCheck() {
    notifier_.reset();
    if (connection_) xcb_disconnect(connection_);
  }

  // False when the window takes no such message (or there is no window).
  bool ask() {
    answeredAt_.reset();
    asked_ = XCB_NONE;
    if (!connect()) return false;
    const xcb_window_t window =
        pingableAncestor(x11::keyWindow(connection_, root_).value_or(XCB_NONE));
    if (window == XCB_NONE) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = ping_;
    message.data.data32[1] = ++token_;
    message.data.data32[2] = window;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    asked_ = window;
    return true;
  }

  std::optional<Clock::time_point> answeredAt() {
    if (!connection_) return std::nullopt;
    takeEvents();
    return answeredAt_;
  }

 private:
  // Takes every event that came: the answers, and the other events of the root window and its
  // children, which are dropped.
  void takeEvents() {
    while (const auto event = owned(xcb_poll_for_event(connection_))) {
      if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (asked_ != XCB_NONE && message->type == protocols_ && message->format == 32 &&
          message->data.data32[0] == ping_ && message->data.data32[1] == token_ &&
          message->data.data32[2] == asked_ && !answeredAt_) {
        answeredAt_ = Clock::now();
      }
    }
  }

  bool connect() {
    if (connection_) return true;
    const auto display = x11::openXcbDisplay();
    if (!display) return false;
    connection_ = display->connection;
    root_ = display->root;
    protocols_ = x11::internAtom(connection_, "WM_PROTOCOLS");
    ping_ = x11::internAtom(connection_, "_NET_WM_PING");
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
    // Taken as they come, so that none pile up between asks.
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_),
                                                  QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { takeEvents(); });
    return true;
  }

  // The window, or the nearest window above it, that lists the ask among its protocols.
  xcb_window_t pingableAncestor(xcb_window_t window) {
    for (int depth = 0; window != XCB_NONE && window != root_ && depth < 64; ++depth) {
      const auto property = owned(xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, window, protocols_, XCB_ATOM_ATOM, 0, 64),
          nullptr));
      if (property && property->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
        const int count = xcb_get_property_value_length(property.get()) / 4;
        if (std::find(atoms, atoms + count, ping_) != atoms + count) return window;
      }
      const auto tree =
          owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
      if (!tree) return XCB_NONE;
      window = tree->parent;
    }
    return XCB_NONE;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t protocols_ = XCB_NONE;
  xcb_atom_t ping_ = XCB_NONE;
  quint32 token_ = 0;
  xcb_window_t asked_ = XCB_NONE;
  std::optional<Clock::time_point> answeredAt_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// A file of /proc/PID; empty when it cannot be read (the process has ended).
QByteArray readProcFile(qint64 pid, const char* name) {
  QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

  bool askKeyWindow() override { return responses_.ask(); }
  std::optional<Clock::time_point> keyWindowAnswer() override { return responses_.answeredAt(); }

  std::vector<qint64> pageProcesses(qint64 processIdentifier) override {
    // Chromium starts its renderers through a process of its own (the zygote): every descendant
    // counts. Each process's parent is the field after the command name, which may hold spaces.
    std::map<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool number = false;
      const qint64 pid = entry.toLongLong(&number);
      if (!number) continue;
      const QByteArray stat = readProcFile(pid, "stat");
      const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 1) parents[pid] = fields[1].toLongLong();
    }
    std::vector<qint64> pages;
    for (const auto& [pid, parent] : parents) {
      bool below = false;
      for (qint64 up = parent, depth = 0; up > 1 && !below && depth < 64; ++depth) {
        below = up == processIdentifier;
        const auto it = parents.find(up);
        up = it == parents.end() ? 0 : it->second;
      }
      if (!below) continue;
      // The command line's arguments, each ended by a zero byte; or, where the engine has
      // rewritten its title (as its processes forked from its zygote do), one line of them.
      const QList<QByteArray> arguments =
          readProcFile(pid, "cmdline").replace('\0', ' ').split(' ');
      // A renderer of the browser's own interface (the address bar's list of suggestions, say)
      // shows no page: it pastes nothing, and is at work whenever the person types there.
      if (arguments.contains(QByteArrayLiteral("--type=renderer")) &&
          !arguments.contains(QByteArrayLiteral("--top-chrome-webui"))) {
        pages.push_back(pid);
      }
    }
    return pages;
  }

  ProcessActivity processActivity(qint64 processIdentifier) override {
    ProcessActivity activity;
    const QByteArray stat = readProcFile(processIdentifier, "stat");
    const qsizetype end = stat.lastIndexOf(')');
    const char state = end >= 0 && stat.size() > end + 2 ? stat.at(end + 2) : 'X';
    activity.gone = state == 'Z' || state == 'X';
    activity.stopped = state == 'T' || state == 't';
    // The time on a processor and the time waiting for one, in nanoseconds.
    const QList<QByteArray> times = readProcFile(processIdentifier, "schedstat").split(' ');
    bool ran = false;
    bool waited = false;
    const qint64 running = times.size() >= 2 ? times[0].toLongLong(&ran) : 0;
    const qint64 waiting = times.size() >= 2 ? times[1].toLongLong(&waited) : 0;
    if (ran && waited) activity.runnable = std::chrono::nanoseconds(running + waiting);
    return activity;
  }

 private:
  bool connect() {
    if (connection_) return true;
    if (triedToConnect_) return false;
    triedToConnect_ = true;
    const auto display = x11::openXcbDisplay();
    if (!display) {
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ 无法连接 X 显示服务器，找不到前台应用"));
      return false;
    }
    connection_ = display->connection;
    root_ = display->root;
    activeAtom_ = x11::internAtom(connection_, "_NET_ACTIVE_WINDOW");
    pidAtom_ = x11::internAtom(connection_, "_NET_WM_PID");
    clientListAtom_ = x11::internAtom(connection_, "_NET_CLIENT_LIST");
    return true;
  }

  // The 32-bit values of a property, or nothing.
  std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                  uint32_t maxValues = 1) {
    if (property == XCB_ATOM_NONE) return {};
    auto reply = owned(xcb_get_property_reply(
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
        owned(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root_) {
      return XCB_WINDOW_NONE;
    }
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < 64; ++depth) {
      if (hasClass(window)) return window;
      auto tree =
          owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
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

  // Whether the client that created the window also created a browser engine's clipboard window
  // (a child of the root, like the application's own top-level windows).
  bool hasEngineClipboardWindow(xcb_window_t window) {
    const uint32_t clientMask = ~xcb_get_setup(connection_)->resource_id_mask;
    const auto tree =
        owned(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
      if ((children[i] & clientMask) == (window & clientMask) &&
          x11::isBrowserEngineClipboardWindow(connection_, children[i])) {
        return true;
      }
    }
    return false;
  }

  // The class of WM_CLASS (its second text).
  QString windowClass(xcb_window_t window) {
    auto reply = owned(xcb_get_property_reply(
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
    if (window != XCB_WINDOW_NONE) {
      application.windowClass = windowClass(window);
      application.browserEngine = hasEngineClipboardWindow(window);
    }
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
  ResponseCheck responses_;
};

}  // namespace

template <>
Workspace& PlatformService<Workspace>::systemInstance() {
  static X11Workspace* workspace = new X11Workspace;
  return *workspace;
}

}  // namespace tolvane
