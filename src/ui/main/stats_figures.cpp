/*
 * Derives the statistics page's figures in one pass over the history entries, and formats rates
 * and counts for display.
 */
#include "ui/main/stats_figures.h"

#include <cstdio>

#include "stores/usage_stats.h"

namespace tolvane::ui {
namespace {

void add(PeriodFigures& figures, const HistoryEntry& entry, qint64 characters) {
  figures.duration += entry.duration;
  figures.characters += characters;
  ++figures.count;
}

}  // namespace

QDateTime startOfWeek(const QDateTime& now, Qt::DayOfWeek firstDayOfWeek) {
  const QDate today = now.toLocalTime().date();
  // Days back to the week's first day. With weeks starting Monday (1) and today a Sunday (7), (7 −
  // 1 + 7) % 7 = 6, so the week began six days ago; the +7 keeps the left operand non-negative.
  const int daysSinceStart = (today.dayOfWeek() - int(firstDayOfWeek) + 7) % 7;
  return today.addDays(-daysSinceStart).startOfDay();
}

StatsFigures computeStatsFigures(const QList<HistoryEntry>& history, const QDateTime& now,
                                 Qt::DayOfWeek firstDayOfWeek) {
  StatsFigures figures;
  const QDate today = now.toLocalTime().date();
  const QDateTime weekStart = startOfWeek(now, firstDayOfWeek);
  double duration = 0;
  qint64 characters = 0;
  for (const HistoryEntry& entry : history) {
    const qint64 count = UsageStats::characterCount(entry.text);
    duration += entry.duration;
    characters += count;
    if (entry.date.toLocalTime().date() == today) add(figures.today, entry, count);
    // The week test compares instants against local midnight, while the today test compares local
    // dates; an entry dated after now still counts for the week.
    if (entry.date >= weekStart) add(figures.week, entry, count);
    if (!entry.rawText.isEmpty() && entry.rawText != entry.text) ++figures.optimizedCount;
  }
  figures.count = history.size();
  if (figures.count > 0) {
    figures.averageDuration = duration / double(figures.count);
    // Integer division drops the remainder: 10 characters over 3 entries gives 3.
    figures.averageCharacters = characters / figures.count;
    figures.optimizationRate = double(figures.optimizedCount) / double(figures.count) * 100.0;
  }
  return figures;
}

QString formatRate(double rate) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", rate);
  // snprintf produces only ASCII here, so Latin-1 decoding is exact.
  return QString::fromLatin1(buffer);
}

QString formatCount(qint64 count, const QString& unit) {
  return QString::number(count) + QLatin1Char(' ') + unit;
}

}  // namespace tolvane::ui
