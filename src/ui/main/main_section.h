#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tolvane::ui {

// The pages of the main window, in sidebar order. The raw value is both the sidebar title and
// the section's identity.
enum class MainSection { stats, history, dictionary, style, guide };

inline constexpr std::array<MainSection, 5> allMainSections = {
    MainSection::stats, MainSection::history, MainSection::dictionary, MainSection::style,
    MainSection::guide};

// "统计", "历史", "词典", "风格", "使用指南".
QString rawValue(MainSection section);
// Exactly the five raw values; nothing for any other text.
std::optional<MainSection> mainSectionFromRawValue(const QString& raw);
// The sidebar title, translated.
QString title(MainSection section);
// The symbol of the section's sidebar row.
QString icon(MainSection section);

}  // namespace tolvane::ui
