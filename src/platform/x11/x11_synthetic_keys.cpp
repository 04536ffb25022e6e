// Synthetic keys on X11: XTEST key events over a connection of our own, each announced to
// SyntheticKeyMarker just before it is sent.
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_code_map.h"
#include "platform/log.h"
#include "platform/modifier_flags.h"
#include "platform/synthetic_key_marker.h"
#include "platform/synthetic_keys.h"

// Xlib defines macros (Bool, Status, None, ...) that clash with Qt names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

namespace tolvane {
namespace {

// The stored code of the right Control key. KeyCodeMap gives that key to Fn; a release of both
// Control keys still means the physical right Control key.
constexpr std::uint16_t kRightControlCode = 62;

std::optional<unsigned> xKeycodeFor(std::uint16_t macKeyCode) {
  if (macKeyCode == kRightControlCode) return KEY_RIGHTCTRL + KeyCodeMap::xKeycodeOffset;
  return KeyCodeMap::toXKeycode(macKeyCode);
}

// The left key of each modifier, in the order they are pressed.
std::vector<unsigned> modifierKeys(std::uint64_t flags) {
  struct Modifier {
    std::uint64_t mask;
    std::uint16_t key;
  };
  static constexpr Modifier modifiers[] = {
      {ModifierFlag::control, 59},
      {ModifierFlag::shift, 56},
      {ModifierFlag::option, 58},
      {ModifierFlag::command, 55},
  };
  std::vector<unsigned> keys;
  for (const auto& modifier : modifiers) {
    if (!(flags & modifier.mask)) continue;
    if (const auto keycode = xKeycodeFor(modifier.key)) keys.push_back(*keycode);
  }
  return keys;
}

class X11SyntheticKeys : public SyntheticKeys {
 public:
  bool postKeyEvent(std::uint16_t macKeyCode, bool isDown, std::uint64_t flags) override {
    std::lock_guard lock(mutex_);
    const auto keycode = xKeycodeFor(macKeyCode);
    if (!keycode || !connect()) return false;
    const std::vector<unsigned> modifiers = modifierKeys(flags);
    if (isDown) {
      for (unsigned modifier : modifiers) send(modifier, true);
      send(*keycode, true);
    } else {
      send(*keycode, false);
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
    }
    // Sent and handled by the server before the caller goes on (and pauses).
    XSync(display_, False);
    return true;
  }

 private:
  bool connect() {
    if (display_) return true;
    if (triedToConnect_) return false;
    triedToConnect_ = true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      Log::error(
          QStringLiteral("[Tolvane] ⚠️ 无法连接 X 显示服务器，无法模拟按键"));
      return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
      Log::error(
          QStringLiteral("[Tolvane] ⚠️ X 服务器没有 XTEST 扩展，无法模拟按键"));
      XCloseDisplay(display);
      return false;
    }
    display_ = display;
    return true;
  }

  void send(unsigned keycode, bool isPress) {
    SyntheticKeyMarker::shared().announce(int(keycode), isPress);
    XTestFakeKeyEvent(display_, keycode, isPress ? True : False, CurrentTime);
  }

  std::mutex mutex_;
  bool triedToConnect_ = false;
  Display* display_ = nullptr;
};

}  // namespace

template <>
SyntheticKeys& PlatformService<SyntheticKeys>::systemInstance() {
  static X11SyntheticKeys* keys = new X11SyntheticKeys;
  return *keys;
}

}  // namespace tolvane
