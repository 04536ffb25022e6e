#pragma once

#include <QString>

namespace tolvane::ui {

// The text of an interface string that is looked up by an explicit key: the translation when
// one is installed, `defaultValue` otherwise.
QString localizedString(const char* key, const QString& defaultValue);

}  // namespace tolvane::ui
