/*
 * Translates hotkey key codes between macOS virtual codes and Linux evdev codes, and on to X
 * keycodes, from one constant table. On first use the table is turned into two hash maps, one per
 * direction. The X conversions add or remove the fixed offset of 8 and keep results within 8 to
 * 255. modifierFlagOf maps each modifier key, on either side, to its ModifierFlag bit.
 */
#include "key_code_map.h"

#include <linux/input-event-codes.h>

#include <unordered_map>
#include <utility>

namespace tolvane {
namespace {

// macOS virtual key code -> evdev code. Each evdev code appears once, so the table reads both ways.
constexpr std::pair<std::uint16_t, std::uint16_t> kKeys[] = {
    // Letters
    {0, KEY_A},
    {11, KEY_B},
    {8, KEY_C},
    {2, KEY_D},
    {14, KEY_E},
    {3, KEY_F},
    {5, KEY_G},
    {4, KEY_H},
    {34, KEY_I},
    {38, KEY_J},
    {40, KEY_K},
    {37, KEY_L},
    {46, KEY_M},
    {45, KEY_N},
    {31, KEY_O},
    {35, KEY_P},
    {12, KEY_Q},
    {15, KEY_R},
    {1, KEY_S},
    {17, KEY_T},
    {32, KEY_U},
    {9, KEY_V},
    {13, KEY_W},
    {7, KEY_X},
    {16, KEY_Y},
    {6, KEY_Z},
    // Digits
    {29, KEY_0},
    {18, KEY_1},
    {19, KEY_2},
    {20, KEY_3},
    {21, KEY_4},
    {23, KEY_5},
    {22, KEY_6},
    {26, KEY_7},
    {28, KEY_8},
    {25, KEY_9},
    // Punctuation
    {27, KEY_MINUS},
    {24, KEY_EQUAL},
    {33, KEY_LEFTBRACE},
    {30, KEY_RIGHTBRACE},
    {42, KEY_BACKSLASH},
    {41, KEY_SEMICOLON},
    {39, KEY_APOSTROPHE},
    {43, KEY_COMMA},
    {47, KEY_DOT},
    {44, KEY_SLASH},
    {50, KEY_GRAVE},
    // Named keys
    {36, KEY_ENTER},
    {48, KEY_TAB},
    {49, KEY_SPACE},
    {51, KEY_BACKSPACE},
    {53, KEY_ESC},
    {63, KEY_RIGHTCTRL},  // Fn
    {76, KEY_KPENTER},
    {117, KEY_DELETE},
    {115, KEY_HOME},
    {119, KEY_END},
    {116, KEY_PAGEUP},
    {121, KEY_PAGEDOWN},
    // Arrows
    {123, KEY_LEFT},
    {124, KEY_RIGHT},
    {125, KEY_DOWN},
    {126, KEY_UP},
    // Modifier keys (62, the right Control code, has none: that key is Fn)
    {55, KEY_LEFTMETA},
    {54, KEY_RIGHTMETA},
    {56, KEY_LEFTSHIFT},
    {60, KEY_RIGHTSHIFT},
    {57, KEY_CAPSLOCK},
    {58, KEY_LEFTALT},
    {61, KEY_RIGHTALT},
    {59, KEY_LEFTCTRL},
    // Function keys
    {122, KEY_F1},
    {120, KEY_F2},
    {99, KEY_F3},
    {118, KEY_F4},
    {96, KEY_F5},
    {97, KEY_F6},
    {98, KEY_F7},
    {100, KEY_F8},
    {101, KEY_F9},
    {109, KEY_F10},
    {103, KEY_F11},
    {111, KEY_F12},
    {105, KEY_F13},
    {107, KEY_F14},
    {113, KEY_F15},
    {106, KEY_F16},
    {64, KEY_F17},
    {79, KEY_F18},
    {80, KEY_F19},
    {90, KEY_F20},
    // Keypad
    {82, KEY_KP0},
    {83, KEY_KP1},
    {84, KEY_KP2},
    {85, KEY_KP3},
    {86, KEY_KP4},
    {87, KEY_KP5},
    {88, KEY_KP6},
    {89, KEY_KP7},
    {91, KEY_KP8},
    {92, KEY_KP9},
    {65, KEY_KPDOT},
    {67, KEY_KPASTERISK},
    {69, KEY_KPPLUS},
    {75, KEY_KPSLASH},
    {78, KEY_KPMINUS},
    {81, KEY_KPEQUAL},
};

// The two directions of kKeys. emplace keeps the first pair for a repeated code, so each map gives
// exactly one answer per code.
struct Tables {
  std::unordered_map<std::uint16_t, std::uint16_t> toEvdev;
  std::unordered_map<std::uint16_t, std::uint16_t> fromEvdev;
};

const Tables& tables() {
  // A function-local static is built once, on the first call; the language makes concurrent first
  // calls wait for that one initialisation.
  static const Tables t = [] {
    Tables built;
    for (const auto& [mac, evdev] : kKeys) {
      built.toEvdev.emplace(mac, evdev);
      built.fromEvdev.emplace(evdev, mac);
    }
    return built;
  }();
  return t;
}

}  // namespace

std::optional<std::uint16_t> KeyCodeMap::toEvdev(std::uint16_t macKeyCode) {
  const auto& map = tables().toEvdev;
  const auto it = map.find(macKeyCode);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> KeyCodeMap::fromEvdev(std::uint16_t evdevCode) {
  const auto& map = tables().fromEvdev;
  const auto it = map.find(evdevCode);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<unsigned> KeyCodeMap::toXKeycode(std::uint16_t macKeyCode) {
  const auto evdev = toEvdev(macKeyCode);
  // Example: mac 0 (A) gives KEY_A, 30, and X keycode 38. The largest evdev code in the table,
  // KEY_F20 (190), gives 198, well inside the limit.
  if (!evdev || *evdev + xKeycodeOffset > 255) return std::nullopt;
  return *evdev + xKeycodeOffset;
}

std::optional<std::uint16_t> KeyCodeMap::fromXKeycode(unsigned xKeycode) {
  // Keycodes below 8 have no evdev code under the offset, and above 255 they are no X keycode.
  // Example: 38 − 8 = 30, which is mac 0.
  if (xKeycode < xKeycodeOffset || xKeycode > 255) return std::nullopt;
  return fromEvdev(static_cast<std::uint16_t>(xKeycode - xKeycodeOffset));
}

// Left and right keys share one flag. Code 62 gives control although kKeys has no entry for it, so
// no physical key reaches it through the table; 63 (Fn, the right Control key) gives function.
std::uint64_t KeyCodeMap::modifierFlagOf(std::uint16_t macKeyCode) {
  switch (macKeyCode) {
    case 54:  // right Command
    case 55:
      return ModifierFlag::command;
    case 56:
    case 60:  // right Shift
      return ModifierFlag::shift;
    case 57:
      return ModifierFlag::capsLock;
    case 58:
    case 61:  // right Option
      return ModifierFlag::option;
    case 59:
    case 62:  // right Control
      return ModifierFlag::control;
    case 63:
      return ModifierFlag::function;
    default:
      return 0;
  }
}

}  // namespace tolvane
