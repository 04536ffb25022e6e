#pragma once

#include <cstdint>
#include <optional>

#include "platform/modifier_flags.h"

namespace tolvane {

// Hotkeys are kept as macOS virtual key codes; the keyboard on Linux speaks evdev codes (and X
// keycodes, which are the evdev code plus 8 on evdev keymaps). This table translates between them.
//
// Option is Alt and Command is Super. PC keyboards do not report an Fn key, so the right Control
// key plays it: Fn (63) is the right Control key, and the right Control code (62) has no key of
// its own. Keys without a clear counterpart on one side have no mapping.
class KeyCodeMap {
 public:
  static constexpr unsigned xKeycodeOffset = 8;

  static std::optional<std::uint16_t> toEvdev(std::uint16_t macKeyCode);
  static std::optional<std::uint16_t> fromEvdev(std::uint16_t evdevCode);

  // X keycodes of an evdev keymap (8 to 255).
  static std::optional<unsigned> toXKeycode(std::uint16_t macKeyCode);
  static std::optional<std::uint16_t> fromXKeycode(unsigned xKeycode);

  // The modifier (ModifierFlag bit) that a modifier key sets, either side; 0 for other keys.
  static std::uint64_t modifierFlagOf(std::uint16_t macKeyCode);
};

}  // namespace tolvane
