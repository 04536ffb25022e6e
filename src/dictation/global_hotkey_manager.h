#pragma once

#include <optional>

#include "settings/hotkey_descriptor.h"

namespace tolvane {

// The global hotkeys. The application copies the translation key here from the settings before
// each registration; the dictation controller reads it to test, at each press, whether the key
// is held.
class GlobalHotkeyManager {
 public:
  static GlobalHotkeyManager& shared();

  std::optional<HotkeyDescriptor> translateHotkey;
};

}  // namespace tolvane
