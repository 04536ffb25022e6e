#pragma once

#include <QString>

#include <functional>

namespace tolvane::ui {

// Shows the settings window (creating it on first use). The application installs it; until it
// does, opening a section only sends the request.
void setSettingsWindowShower(std::function<void()> shower);

// Shows the settings window, then, on a later turn of the event loop, posts openSettingsSection
// with {"section": section} so that a window created by this very call receives it. `section` is
// the settings section's raw value ("账户", "通用", "关于").
void openSettingsSection(const QString& section);

}  // namespace tolvane::ui
