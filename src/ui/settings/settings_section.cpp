/*
 * Maps each settings section to its raw value and to its sidebar symbol name. It maps a raw value
 * back to its section by trying each section in sidebar order.
 */
#include "ui/settings/settings_section.h"

namespace tolvane {

QString rawValue(SettingsSection section) {
  switch (section) {
    case SettingsSection::account:
      return QStringLiteral("账户");
    case SettingsSection::general:
      return QStringLiteral("通用");
    case SettingsSection::about:
      return QStringLiteral("关于");
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer, and
  // then gives an empty string.
  return {};
}

QString symbolName(SettingsSection section) {
  switch (section) {
    case SettingsSection::account:
      return QStringLiteral("person.circle.fill");
    case SettingsSection::general:
      return QStringLiteral("gearshape.fill");
    case SettingsSection::about:
      return QStringLiteral("info.circle.fill");
  }
  return {};
}

std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw) {
  for (const SettingsSection section : allSettingsSections) {
    // Uses QString equality, so case and spaces must match exactly; an unknown value falls through
    // every section to nullopt.
    if (rawValue(section) == raw) return section;
  }
  return std::nullopt;
}

}  // namespace tolvane
