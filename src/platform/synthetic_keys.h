#pragma once

#include <cstdint>

#include "platform_service.h"

namespace tolvane {

// Key events sent as if typed on the keyboard, to whatever window has the focus. Key codes and
// modifier bits are in the stored layout (KeyCodeMap, ModifierFlag). Every event is announced to
// SyntheticKeyMarker just before it is sent, so that the hotkey tap lets it pass.
class SyntheticKeys : public PlatformService<SyntheticKeys> {
 public:
  virtual ~SyntheticKeys() = default;
  // One press or release of a key. For a press, the keys of the modifiers in `flags` (Shift,
  // Control, Option, Command: the left keys) are pressed just before it; for a release they are
  // released just after it, in reverse order. False when the key has no counterpart on this
  // keyboard or no event could be sent.
  virtual bool postKeyEvent(std::uint16_t macKeyCode, bool isDown, std::uint64_t flags) = 0;
  // One press or release of the key that types `character` (a lower-case letter) in the
  // keyboard's layout as it is now, wherever the layout puts it; the keys of the modifiers in
  // `flags` likewise by what they are, not where they sit. When no key of the layout types the
  // character, a spare key is bound to it for the press: it stays bound until
  // `releaseBoundKeys`, since an application looks the key up only when it handles the event.
  virtual bool postCharacterKey(char32_t character, bool isDown, std::uint64_t flags) = 0;
  // Gives back the keys bound for earlier presses.
  virtual void releaseBoundKeys() = 0;
};

}  // namespace tolvane
