/*
 * Reads the session keyboard from the X server and translates it into the stored layout.
 * X11KeyboardState opens its own connection on first use, under a mutex. Each query fills a fresh
 * XKeyboardSnapshot: the key bits from XQueryKeymap and, for modifiers, the XKB state and the
 * current modifier map. XKeyboardSnapshot does the translation on that data alone. Option and
 * Command are whichever X modifiers hold the Alt or Super keys, and the right Control key counts
 * as Fn, not Control.
 */
#include "keyboard_state.h"

#include <QString>

#include <algorithm>
#include <mutex>

#include "key_code_map.h"
#include "log.h"

// Xlib defines macros (Bool, Status, None, ...) that clash with Qt names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <linux/input-event-codes.h>

namespace tolvane {
namespace {

// X keycode of the right Control key (97 + 8 = 105), which plays Fn.
constexpr unsigned kFnKeycode = KEY_RIGHTCTRL + KeyCodeMap::xKeycodeOffset;

}  // namespace

// Example: if Mod1's row (index 3) holds keycode 64 with keysym Alt_L, the Option search sets 1 <<
// 3. The physical match catches an AltGr key whose keysym is not Alt.
unsigned XKeyboardSnapshot::modifiersBoundTo(const ModifierMap& map,
                                             std::initializer_list<unsigned long> keysyms,
                                             std::initializer_list<unsigned> physicalKeys) {
  unsigned mask = 0;
  for (unsigned modifier = 0; modifier < map.size(); ++modifier) {
    for (const auto& key : map[modifier]) {
      const bool physical =
          std::find(physicalKeys.begin(), physicalKeys.end(), key.keycode) != physicalKeys.end();
      const bool bySymbol = std::any_of(key.keysyms.begin(), key.keysyms.end(), [&](auto sym) {
        return std::find(keysyms.begin(), keysyms.end(), sym) != keysyms.end();
      });
      if (physical || bySymbol) mask |= 1u << modifier;
    }
  }
  return mask;
}

XKeyboardSnapshot::ModifierMap XKeyboardSnapshot::readModifierMap(Display* display) {
  ModifierMap rows;
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* keysyms =
      XGetKeyboardMapping(display, minKeycode, maxKeycode - minKeycode + 1, &perKeycode);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map && keysyms) {
    // Each row has max_keypermod slots. A 0 slot is unused, and keycodes outside the server's
    // range are skipped so that the keysym index below stays within the mapping.
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const unsigned keycode = map->modifiermap[modifier * map->max_keypermod + i];
        if (keycode == 0 || int(keycode) < minKeycode || int(keycode) > maxKeycode) continue;
        BoundKey key{keycode, {}};
        // The first two keysyms are those of the first group.
        for (int level = 0; level < std::min(perKeycode, 2); ++level) {
          const KeySym sym = keysyms[(keycode - minKeycode) * perKeycode + level];
          if (sym != NoSymbol) key.keysyms.push_back(sym);
        }
        rows[modifier].push_back(std::move(key));
      }
    }
  }
  // Each is freed only when it was obtained. With either one missing, every row stays empty and no
  // modifier is found.
  if (map) XFreeModifiermap(map);
  if (keysyms) XFree(keysyms);
  return rows;
}

void XKeyboardSnapshot::setXKeyDown(unsigned xKeycode, bool down) {
  // 32 bytes hold 256 bits; keycode k is bit k % 8 of byte k / 8 (105: byte 13, bit 1). Keycodes
  // beyond that are ignored.
  if (xKeycode >= keys.size() * 8) return;
  const std::uint8_t bit = 1u << (xKeycode % 8);
  if (down) {
    keys[xKeycode / 8] |= bit;
  } else {
    keys[xKeycode / 8] &= ~bit;
  }
}

bool XKeyboardSnapshot::isXKeyDown(unsigned xKeycode) const {
  if (xKeycode >= keys.size() * 8) return false;
  return keys[xKeycode / 8] & (1u << (xKeycode % 8));
}

bool XKeyboardSnapshot::isKeyDown(std::uint16_t macKeyCode) const {
  const auto keycode = KeyCodeMap::toXKeycode(macKeyCode);
  return keycode && isXKeyDown(*keycode);
}

std::uint64_t XKeyboardSnapshot::modifierFlags() const {
  constexpr unsigned offset = KeyCodeMap::xKeycodeOffset;
  const unsigned option = modifiersBoundTo(modifierMap, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R},
                                           {KEY_LEFTALT + offset, KEY_RIGHTALT + offset});
  const unsigned command = modifiersBoundTo(modifierMap, {XK_Super_L, XK_Super_R},
                                            {KEY_LEFTMETA + offset, KEY_RIGHTMETA + offset});

  // Control counts only when something other than the Fn key holds it.
  bool control = false;
  // Example: the right Control key held alone sets Control in X but is the only held key of the
  // Control row, so only function is reported. A latched or locked Control, or the left Control
  // key held, still counts.
  if (effectiveModifiers & ControlMask) {
    control = latchedOrLockedModifiers & ControlMask;
    for (const auto& key : modifierMap[ControlMapIndex]) {
      if (key.keycode != kFnKeycode && isXKeyDown(key.keycode)) control = true;
    }
  }

  std::uint64_t flags = 0;
  if (effectiveModifiers & LockMask) flags |= ModifierFlag::capsLock;
  if (effectiveModifiers & ShiftMask) flags |= ModifierFlag::shift;
  if (control) flags |= ModifierFlag::control;
  if (effectiveModifiers & option) flags |= ModifierFlag::option;
  if (effectiveModifiers & command) flags |= ModifierFlag::command;
  if (isXKeyDown(kFnKeycode)) flags |= ModifierFlag::function;
  return flags;
}

namespace {

// The X server's keyboard, read over a connection of our own (opened on first use). Without a
// display nothing is held and no modifier is in effect; that is logged once.
class X11KeyboardState : public KeyboardState {
 public:
  bool isKeyDown(std::uint16_t macKeyCode) override {
    std::lock_guard lock(mutex_);
    Display* d = display();
    if (!d) return false;
    XKeyboardSnapshot snapshot;
    readKeys(d, snapshot);
    return snapshot.isKeyDown(macKeyCode);
  }

  std::uint64_t modifierFlags() override {
    std::lock_guard lock(mutex_);
    Display* d = display();
    // Without XKB there is no modifier state to read, so none is reported.
    if (!d || !hasXkb_) return 0;
    XKeyboardSnapshot snapshot;
    readKeys(d, snapshot);
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return 0;
    snapshot.effectiveModifiers = state.mods;
    snapshot.latchedOrLockedModifiers = state.latched_mods | state.locked_mods;
    // Read afresh each time, so that a changed keyboard layout is seen without handling its
    // events.
    snapshot.modifierMap = XKeyboardSnapshot::readModifierMap(d);
    return snapshot.modifierFlags();
  }

 private:
  Display* display() {
    // Only the first call tries to connect. A failure is remembered, so it is logged once and
    // later calls return null without trying again.
    if (opened_) return display_;
    opened_ = true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ 无法连接 X 显示服务器，读不到按键状态"));
      return nullptr;
    }
    // major and minor go in as the library's XKB version and come back as the server's.
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    hasXkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    if (!hasXkb_)
      Log::error(QStringLiteral(
          "[Tolvane] ⚠️ X 服务器没有 XKB 扩展，读不到修饰键状态"));
    return display_;
  }

  static void readKeys(Display* d, XKeyboardSnapshot& snapshot) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::copy(std::begin(keys), std::end(keys), snapshot.keys.begin());
  }

  // One lock covers both the lazy opening and every request on the shared connection.
  std::mutex mutex_;
  bool opened_ = false;
  bool hasXkb_ = false;
  Display* display_ = nullptr;
};

}  // namespace

template <>
KeyboardState& PlatformService<KeyboardState>::systemInstance() {
  // Made on first use and never deleted, so the instance and its connection outlive static
  // destruction.
  static X11KeyboardState* state = new X11KeyboardState;
  return *state;
}

}  // namespace tolvane
