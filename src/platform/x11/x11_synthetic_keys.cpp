// Synthetic keys on X11: XTEST key events over a connection of our own, each announced to
// SyntheticKeyMarker just before it is sent.
#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/key_code_map.h"
#include "platform/log.h"
#include "platform/modifier_flags.h"
#include "platform/synthetic_key_marker.h"
#include "platform/synthetic_keys.h"

// Xlib defines macros (Bool, Status, None, ...) that clash with Qt names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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

// The modifiers by what their keys type, in the order they are pressed: the left key, else the
// right one.
struct ModifierKeysyms {
  std::uint64_t mask;
  KeySym left;
  KeySym right;
};
constexpr ModifierKeysyms kModifierKeysyms[] = {
    {ModifierFlag::control, XK_Control_L, XK_Control_R},
    {ModifierFlag::shift, XK_Shift_L, XK_Shift_R},
    {ModifierFlag::option, XK_Alt_L, XK_Alt_R},
    {ModifierFlag::command, XK_Super_L, XK_Super_R},
};

// The keyboard's layout as the server has it at this moment (read anew for every press, so a
// layout switched while we run is followed).
class KeyboardLayout {
 public:
  explicit KeyboardLayout(Display* display)
      : xkb_(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                       XkbUseCoreKbd)) {
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group_ = state.group;
  }
  ~KeyboardLayout() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
  }
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  // The key that types the keysym without modifiers in the current group; else one that types
  // it in another group (applications take a shortcut's letter from any group of the layout).
  std::optional<KeyCode> keyFor(KeySym keysym) const {
    if (!xkb_ || !xkb_->map) return std::nullopt;
    for (int key = xkb_->min_key_code; key <= xkb_->max_key_code; ++key) {
      if (symbol(key, effectiveGroup(key, group_)) == keysym) return KeyCode(key);
    }
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
      for (int key = xkb_->min_key_code; key <= xkb_->max_key_code; ++key) {
        if (group < XkbKeyNumGroups(xkb_, key) && symbol(key, group) == keysym) {
          return KeyCode(key);
        }
      }
    }
    return std::nullopt;
  }

  // A key that types nothing, is no modifier and is not held: free to be bound for a moment.
  std::optional<KeyCode> spareKey(const char (&held)[32]) const {
    if (!xkb_ || !xkb_->map) return std::nullopt;
    for (int key = xkb_->max_key_code; key >= xkb_->min_key_code; --key) {
      if (XkbKeyNumGroups(xkb_, key) != 0) continue;
      if (xkb_->map->modmap && xkb_->map->modmap[key]) continue;
      if (held[key / 8] & (1 << (key % 8))) continue;
      return KeyCode(key);
    }
    return std::nullopt;
  }

 private:
  // The group a key takes while the keyboard is in `group`: keys with fewer groups bring it into
  // their range as their type says.
  int effectiveGroup(int key, int group) const {
    const int groups = XkbKeyNumGroups(xkb_, key);
    if (groups == 0) return -1;
    if (group < groups) return group;
    const unsigned char info = XkbKeyGroupInfo(xkb_, key);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        return groups - 1;
      case XkbRedirectIntoRange: {
        const int redirected = XkbOutOfRangeGroupNumber(info);
        return redirected < groups ? redirected : 0;
      }
      default:
        return group % groups;
    }
  }
  // What the key types in the group without modifiers.
  KeySym symbol(int key, int group) const {
    if (group < 0 || XkbKeyGroupWidth(xkb_, key, group) < 1) return NoSymbol;
    return XkbKeySymEntry(xkb_, key, 0, group);
  }

  XkbDescPtr xkb_;
  int group_ = 0;
};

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

  bool postCharacterKey(char32_t character, bool isDown, std::uint64_t flags) override {
    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    if (!isDown) {
      const auto pressed = pressed_.find(character);
      if (pressed == pressed_.end()) return false;
      send(pressed->second.key, false);
      const std::vector<KeyCode>& modifiers = pressed->second.modifiers;
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(*it, false);
      pressed_.erase(pressed);
      XSync(display_, False);
      return true;
    }

    const KeySym keysym = character < 0x100 ? KeySym(character) : KeySym(0x01000000 | character);
    const KeyboardLayout layout(display_);
    Pressed pressed;
    for (const ModifierKeysyms& modifier : kModifierKeysyms) {
      if (!(flags & modifier.mask)) continue;
      auto key = layout.keyFor(modifier.left);
      if (!key) key = layout.keyFor(modifier.right);
      if (!key) {
        Log::error(
            QStringLiteral("[Tolvane] ⚠️ 当前键盘布局没有 %1 键，无法模拟按键")
                .arg(QString::fromLatin1(XKeysymToString(modifier.left))));
        return false;
      }
      pressed.modifiers.push_back(*key);
    }
    auto key = layout.keyFor(keysym);
    if (!key) key = bindSpareKey(layout, keysym);
    if (!key) return false;
    pressed.key = *key;
    releaseAtExitOnce();

    for (KeyCode modifier : pressed.modifiers) send(modifier, true);
    send(pressed.key, true);
    pressed_[character] = std::move(pressed);
    XSync(display_, False);
    return true;
  }

  void releaseBoundKeys() override {
    std::lock_guard lock(mutex_);
    unbindKeys();
  }

  // On the way out of the process, whenever that comes (a quit while a paste waits for its
  // read, say): keys still held go up and bound keys are given back, or the keyboard would keep
  // them after us. Only the X server's loss leaves them, as it takes the keyboard along.
  static void releaseAtExit() {
    X11SyntheticKeys& keys = *instance();
    std::lock_guard lock(keys.mutex_);
    if (!keys.display_) return;
    for (const auto& [character, pressed] : keys.pressed_) {
      XTestFakeKeyEvent(keys.display_, pressed.key, False, CurrentTime);
      for (auto it = pressed.modifiers.rbegin(); it != pressed.modifiers.rend(); ++it) {
        XTestFakeKeyEvent(keys.display_, *it, False, CurrentTime);
      }
    }
    keys.pressed_.clear();
    keys.unbindKeys();
    XSync(keys.display_, False);
  }

  static X11SyntheticKeys* instance() {
    static X11SyntheticKeys* keys = new X11SyntheticKeys;
    return keys;
  }

 private:
  void unbindKeys() {
    if (!display_ || bound_.empty()) return;
    for (KeyCode key : bound_) {
      KeySym nothing[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, key, 2, nothing, 1);
    }
    bound_.clear();
    XSync(display_, False);
  }

  // Makes sure the keyboard is put back however the process ends: when the application object
  // goes (the main function returning, or the application's own quick exit after it) and at
  // exit().
  void releaseAtExitOnce() {
    if (releasesAtExit_) return;
    releasesAtExit_ = true;
    if (QCoreApplication::instance()) qAddPostRoutine(&X11SyntheticKeys::releaseAtExit);
    std::atexit(&X11SyntheticKeys::releaseAtExit);
  }

  struct Pressed {
    KeyCode key = 0;
    std::vector<KeyCode> modifiers;
  };

  // Binds a spare key to the keysym (lower and upper case, like a letter key), for a layout
  // without it.
  std::optional<KeyCode> bindSpareKey(const KeyboardLayout& layout, KeySym keysym) {
    char held[32] = {};
    XQueryKeymap(display_, held);
    const auto key = layout.spareKey(held);
    if (!key) {
      Log::error(
          QStringLiteral("[Tolvane] ⚠️ "
                         "当前键盘布局没有该按键，也没有空闲键码可用，无法模拟按键"));
      return std::nullopt;
    }
    KeySym cases[2];
    XConvertCase(keysym, &cases[0], &cases[1]);
    XChangeKeyboardMapping(display_, *key, 2, cases, 1);
    XSync(display_, False);
    bound_.push_back(*key);
    return key;
  }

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
  std::map<char32_t, Pressed> pressed_;  // keys pressed and not yet released
  std::vector<KeyCode> bound_;           // spare keys bound to a keysym for now
  bool releasesAtExit_ = false;
};

}  // namespace

template <>
SyntheticKeys& PlatformService<SyntheticKeys>::systemInstance() {
  return *X11SyntheticKeys::instance();
}

}  // namespace tolvane
