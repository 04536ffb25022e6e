#pragma once

// Looks at and drives a private X desktop from a connection of the test's own: the window
// manager's active window and client list, clicks and keys through XTEST.
#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

// Xlib's macros clash with Qt and gtest names: users include this header last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tolvane::test {

class X11Desktop {
 public:
  // Windows of other clients come and go while they are looked at: a request about a window
  // that is gone fails quietly instead of ending the test program.
  X11Desktop() : display_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X11Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  Display* display() const { return display_; }

  bool hasWindowManager() { return rootWindows("_NET_SUPPORTING_WM_CHECK").size() == 1; }
  bool hasCompositor() {
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != None;
  }

  Window activeWindow() { return rootWindows("_NET_ACTIVE_WINDOW").value(0, None); }
  // The windows the window manager manages, mapped ones only.
  QList<Window> clientWindows() { return rootWindows("_NET_CLIENT_LIST"); }

  // The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
  QString name(Window window) {
    const Atom netName = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &data) == Success &&
        data && type == utf8 && format == 8) {
      const QString result = QString::fromUtf8(reinterpret_cast<const char*>(data), count);
      XFree(data);
      return result;
    }
    if (data) XFree(data);
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || !name) return {};
    const QString result = QString::fromUtf8(name);
    XFree(name);
    return result;
  }
  qint64 pid(Window window) {
    const QList<unsigned long> values = cardinals(window, "_NET_WM_PID");
    return values.isEmpty() ? -1 : qint64(values.first());
  }
  QRect geometry(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return {};
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
  }
  bool isViewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) &&
           attributes.map_state == IsViewable;
  }
  // The mapped windows of a process: those the window manager manages, and those it leaves
  // alone (override-redirect windows on the root).
  QList<Window> windowsOf(qint64 processId) {
    QList<Window> result;
    QList<Window> candidates = clientWindows();
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        if (!candidates.contains(children[i])) candidates << children[i];
      }
      if (children) XFree(children);
    }
    for (Window window : candidates) {
      if (pid(window) == processId && isViewable(window)) result << window;
    }
    return result;
  }

  // Whether a system tray host owns the screen's tray selection.
  bool hasSystemTray() {
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display_));
    return XGetSelectionOwner(display_, XInternAtom(display_, name.constData(), False)) != None;
  }
  // The viewable windows of a process that lie inside a window of another (an icon docked in a
  // tray host, for one).
  QList<Window> windowsOfInside(qint64 processId, qint64 hostProcessId) {
    QList<Window> result;
    collectInside(DefaultRootWindow(display_), processId, hostProcessId, false, result);
    return result;
  }

  // Asks the window to close, as its close button does.
  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  void click(const QPoint& at) {
    XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }
  // A key by its X key code, pressed or released.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down, CurrentTime);
    XSync(display_, False);
  }
  void tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
  }

 private:
  void collectInside(Window window, qint64 processId, qint64 hostProcessId, bool inHost,
                     QList<Window>& result) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      const qint64 owner = pid(children[i]);
      if (inHost && owner == processId && isViewable(children[i])) result << children[i];
      collectInside(children[i], processId, hostProcessId, inHost || owner == hostProcessId,
                    result);
    }
    if (children) XFree(children);
  }

  QList<unsigned long> cardinals(Window window, const char* property, Atom kind = XA_CARDINAL) {
    QList<unsigned long> result;
    const Atom atom = XInternAtom(display_, property, True);
    if (atom == None) return result;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 4096, False, kind, &type, &format, &count,
                           &remaining, &data) == Success &&
        data && format == 32) {
      const auto* values = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) result << values[i];
    }
    if (data) XFree(data);
    return result;
  }
  QList<Window> rootWindows(const char* property) {
    QList<Window> result;
    for (unsigned long value : cardinals(DefaultRootWindow(display_), property, XA_WINDOW)) {
      result << Window(value);
    }
    return result;
  }

  Display* display_;
};

}  // namespace tolvane::test
