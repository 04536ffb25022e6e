// On X11 any client may watch and grab keys; what the key event tap needs is a display whose
// server has XInput 2.2 and XTEST.
#include <QString>

#include "platform/accessibility_trust.h"
#include "platform/log.h"
#include "platform/x11/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tolvane {
namespace {

class X11AccessibilityTrust : public AccessibilityTrust {
 public:
  bool isTrusted() override {
    // The X server of a Wayland session (XWayland) hands X clients the keys of X windows only.
    if (x11::isWaylandSession()) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool trusted = x11::xinput22Opcode(display) >= 0 &&
                         XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return trusted;
  }

  bool isTrustedWithPrompt() override {
    if (isTrusted()) return true;
    if (x11::isWaylandSession()) {
      Log::write(
          QStringLiteral("[Tolvane] ⚠️ 当前是 Wayland 会话：全局快捷键只在 X11 "
                         "窗口有焦点时有效"));
      return false;
    }
    Log::write(QStringLiteral(
        "[Tolvane] ⚠️ 全局快捷键需要 X11 会话，且 X 服务器须提供 XInput 2.2 "
        "与 "
        "XTEST 扩展"));
    return false;
  }
};

}  // namespace

QString AccessibilityTrust::remedy() {
  return QStringLiteral("全局快捷键需要 X11 会话：") + remedyAction();
}

QString AccessibilityTrust::remedyAction() {
  return QStringLiteral("请登录 X11 会话");
}

template <>
AccessibilityTrust& PlatformService<AccessibilityTrust>::systemInstance() {
  static X11AccessibilityTrust* trust = new X11AccessibilityTrust;
  return *trust;
}

}  // namespace tolvane
