/*
 * Maps each main-window section to its raw label, its translated title and its sidebar symbol, all
 * through one table.
 */
#include "ui/main/main_section.h"

#include <QCoreApplication>

namespace tolvane::ui {
namespace {

struct SectionInfo {
  MainSection section;
  const char* raw;
  const char* icon;
};

// The raw strings are marked for translation but stored untranslated. rawValue and parsing compare
// them as they are, and only title translates them.
constexpr SectionInfo sections[] = {
    {MainSection::stats, QT_TRANSLATE_NOOP("MainSection", "统计"), "chart.bar.fill"},
    {MainSection::history, QT_TRANSLATE_NOOP("MainSection", "历史"), "clock.fill"},
    {MainSection::dictionary, QT_TRANSLATE_NOOP("MainSection", "词典"), "text.book.closed.fill"},
    {MainSection::style, QT_TRANSLATE_NOOP("MainSection", "风格"), "paintbrush.fill"},
    {MainSection::guide, QT_TRANSLATE_NOOP("MainSection", "使用指南"), "book.fill"},
};

// A section missing from the table falls back to the first entry instead of failing.
const SectionInfo& info(MainSection section) {
  for (const auto& entry : sections) {
    if (entry.section == section) return entry;
  }
  return sections[0];
}

}  // namespace

QString rawValue(MainSection section) {
  return QString::fromUtf8(info(section).raw);
}

std::optional<MainSection> mainSectionFromRawValue(const QString& raw) {
  for (const auto& entry : sections) {
    if (raw == QString::fromUtf8(entry.raw)) return entry.section;
  }
  return std::nullopt;
}

QString title(MainSection section) {
  return QCoreApplication::translate("MainSection", info(section).raw);
}

QString icon(MainSection section) {
  return QString::fromLatin1(info(section).icon);
}

}  // namespace tolvane::ui
