#include "dictation/global_hotkey_manager.h"

namespace tolvane {

GlobalHotkeyManager& GlobalHotkeyManager::shared() {
  static GlobalHotkeyManager* manager = new GlobalHotkeyManager;  // lives until the process ends
  return *manager;
}

}  // namespace tolvane
