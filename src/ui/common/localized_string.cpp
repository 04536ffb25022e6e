#include "ui/common/localized_string.h"

#include <QCoreApplication>

namespace tolvane::ui {

QString localizedString(const char* key, const QString& defaultValue) {
  // Keyed strings live in their own context; a missing translation answers the key itself.
  const QString translated = QCoreApplication::translate("LocalizableKeys", key);
  return translated == QLatin1String(key) ? defaultValue : translated;
}

}  // namespace tolvane::ui
