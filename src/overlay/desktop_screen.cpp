/*
 * Picks the screen on which overlay panels are placed, and tells whether a compositing manager is
 * running. On X11 it reads the root window's active-window property, finds that window's origin in
 * root coordinates, and scales the window's centre by the primary screen's ratio before asking Qt
 * which screen holds it. If any step fails, it falls back to the screen under the pointer, then to
 * the primary screen.
 */
#include "overlay/desktop_screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvane {
namespace {

// Null without an application or off the X11 platform, so each X11 step is skipped.
Display* x11Display() {
  if (auto* x11 =
          qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    return x11->display();
  }
  return nullptr;
}

// The window manager's active window, in root coordinates.
std::optional<QRect> activeWindowFrame(Display* display) {
  const Window root = DefaultRootWindow(display);
  // Asks only for an existing atom: None when no window manager ever created it.
  const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  if (activeAtom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) != Success) {
    return std::nullopt;
  }
  Window active = None;
  // Only a single 32-bit window id is taken as the answer.
  if (data && type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  if (active == None) return std::nullopt;

  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, active, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  // Translating the window's point (0, 0) to the root gives its origin on the desktop, whatever
  // frame windows it sits in.
  if (!XTranslateCoordinates(display, active, root, 0, 0, &x, &y, &child)) return std::nullopt;
  return QRect(x, y, attributes.width, attributes.height);
}

}  // namespace

QScreen* screenOfActiveWindow() {
  if (Display* display = x11Display()) {
    if (const auto frame = activeWindowFrame(display)) {
      // Root coordinates are device pixels; screens share one ratio here.
      const QScreen* primary = QGuiApplication::primaryScreen();
      const qreal ratio = primary ? primary->devicePixelRatio() : 1.0;
      // A frame centred at (2000, 600) with a ratio of 2 is looked up at (1000, 300).
      const QPoint centre = (QPointF(frame->center()) / ratio).toPoint();
      if (QScreen* screen = QGuiApplication::screenAt(centre)) return screen;
    }
  }
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  return QGuiApplication::primaryScreen();
}

bool hasCompositor(const QWidget& window) {
  Display* display = x11Display();
  if (!display) return true;  // other platforms compose windows themselves
  int screen = DefaultScreen(display);
  (void)window;
  // Screen 0 gives "_NET_WM_CM_S0"; a compositor holds that selection while it runs.
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  const Atom selection = XInternAtom(display, name.constData(), False);
  return XGetSelectionOwner(display, selection) != None;
}

}  // namespace tolvane
