#pragma once

#include <QString>

namespace tolvane {

// Whether `path` is a model or token file: a regular file that is not empty, a symbolic link
// counting as what it leads to. A link to nothing, a folder of the name or an empty file (which a
// download or a copy cut short leaves) is none. Whatever looks for a speech model or its token
// list judges its files by this alone, so that what one finds the others load.
bool isModelFile(const QString& path);

}  // namespace tolvane
