#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

#include "speech/model_discovery.h"

namespace tolvane {

// The speech library ends the whole process (abort, exit, memory corruption) on malformed model
// or token files instead of reporting them. A model folder is therefore first loaded by a small
// program of ours in a child process, which creates the recognizer and decodes a second of
// silence; only a folder that passes is loaded in-process.
class ModelCheck {
 public:
  // The checking program, beside the running executable.
  static QString program();
  // True when the child process loaded and decoded with the model; false on any failure,
  // crash or time-out.
  static bool passes(const ModelPaths& paths,
                     std::chrono::milliseconds timeout = std::chrono::minutes(2));
  // passes(), unless these very files passed before: the same paths, sizes and modification
  // times of the model and its token list, checked with the same version of the speech library.
  // A pass is remembered.
  static bool verify(const ModelPaths& paths);
  // Notes that these files passed (for files checked under another name and then moved).
  static void remember(const ModelPaths& paths);
  // Where passed checks are noted: $XDG_CACHE_HOME/tolvane/model-checks.json (~/.cache when
  // unset). Losing it only costs a check.
  static QString recordFile();
  // Replaces the checking program; the empty text restores the one beside the executable.
  static void setProgram(const QString& path);

  // The program's arguments for a model folder, and back.
  static QStringList arguments(const ModelPaths& paths);
  static std::optional<ModelPaths> fromArguments(const QStringList& arguments);
};

}  // namespace tolvane
