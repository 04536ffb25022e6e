#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tolvane {

// The sections of the settings window, in sidebar order. The raw value is the section's sidebar
// title and the value of "section" in the openSettingsSection notification.
enum class SettingsSection { account, general, about };

inline constexpr std::array<SettingsSection, 3> allSettingsSections = {
    SettingsSection::account, SettingsSection::general, SettingsSection::about};

QString rawValue(SettingsSection section);
// The symbol shown beside the title in the sidebar.
QString symbolName(SettingsSection section);
// Exactly one of the three raw values (whole text, exact comparison); anything else is none.
std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw);

}  // namespace tolvane
