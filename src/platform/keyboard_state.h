#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform_service.h"

struct _XDisplay;  // Xlib's Display

namespace tolvane {

// The keyboard of the whole session at this moment: which keys are held and which modifiers are
// in effect, whatever application has the focus. Key codes and modifier bits are in the stored
// key layout (KeyCodeMap, ModifierFlag).
class KeyboardState : public PlatformService<KeyboardState> {
 public:
  virtual ~KeyboardState() = default;
  // Whether the key is held now; false for a key without a counterpart on this keyboard.
  virtual bool isKeyDown(std::uint16_t macKeyCode) = 0;
  // The modifiers in effect now (ModifierFlag bits); Fn while the right Control key is held.
  virtual std::uint64_t modifierFlags() = 0;
};

// What the X server reports about its keyboard at one moment. The system implementation reads it
// over its own connection; the translation into the stored layout works on this alone.
struct XKeyboardSnapshot {
  // A key of the modifier map with the keysyms of its first group.
  struct BoundKey {
    unsigned keycode = 0;
    std::vector<unsigned long> keysyms;
  };

  // One bit per X keycode, as XQueryKeymap reports them.
  std::array<std::uint8_t, 32> keys{};
  // The XKB modifiers in effect, and those of them that are latched or locked rather than held.
  unsigned effectiveModifiers = 0;
  unsigned latchedOrLockedModifiers = 0;
  // For each of the eight X modifiers (Shift, Lock, Control, Mod1 to Mod5), its keys.
  using ModifierMap = std::array<std::vector<BoundKey>, 8>;
  ModifierMap modifierMap;

  // The server's modifier map as it is now; rows stay empty where the server does not answer.
  static ModifierMap readModifierMap(_XDisplay* display);
  // The X modifiers whose row of the map holds one of the keys: by keysym, or by physical key.
  static unsigned modifiersBoundTo(const ModifierMap& map,
                                   std::initializer_list<unsigned long> keysyms,
                                   std::initializer_list<unsigned> physicalKeys);

  void setXKeyDown(unsigned xKeycode, bool down = true);
  bool isXKeyDown(unsigned xKeycode) const;

  bool isKeyDown(std::uint16_t macKeyCode) const;
  // Shift, Control and Caps Lock are the X modifiers of those names. Option and Command are the
  // X modifiers that the Alt and Super keys are bound to in the modifier map (by keysym, or by the
  // physical left and right keys, so that an AltGr key still counts as Option). Fn is the right
  // Control key; holding it alone does not set Control.
  std::uint64_t modifierFlags() const;
};

}  // namespace tolvane
