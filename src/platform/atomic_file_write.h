#pragma once

#include <QByteArray>
#include <QString>

namespace tolvane {

// Writes `bytes` as `name` in the open `folder`: into a new temporary file of its own (never
// through a link), private to the user, synced, then renamed over the old file. Empty when done,
// else the reason.
//
// The temporary file is named "<name>.tolvane-save-XXXXXX" (six letters or digits), a name no
// person or other program gives a file, so that only ours are cleaned up.
QString writeAtomically(int folder, const QByteArray& name, const QByteArray& bytes);

// Whether `entry` is the name of a temporary file of a write of `target`.
bool isTemporaryOf(const QByteArray& entry, const QByteArray& target);

}  // namespace tolvane
