#pragma once

#include <QString>

namespace tolvane {

// Where the application keeps its files, after the XDG base-directory conventions.
class Paths {
 public:
  // $XDG_DATA_HOME, else ~/.local/share: the home of "Tolvane/Models/ASR".
  static QString applicationSupport();
  // $XDG_CONFIG_HOME, else ~/.config.
  static QString configHome();
  // configHome()/tolvane: one JSON document per settings suite.
  static QString settingsDir();
  // configHome()/autostart: XDG autostart entries.
  static QString autostartDir();
  // Read-only application resources: $TOLVANE_RESOURCES_DIR, else <prefix>/share/tolvane next
  // to the installed executable, else the build tree's resources folder.
  static QString resources();
};

}  // namespace tolvane
