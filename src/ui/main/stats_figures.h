#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "stores/history_entry.h"

namespace tolvane::ui {

// Recording time, characters and number of the dictations of one period.
struct PeriodFigures {
  double duration = 0;
  qint64 characters = 0;
  qint64 count = 0;
  friend bool operator==(const PeriodFigures&, const PeriodFigures&) = default;
};

// What the statistics page derives from the history. Every figure counts history entries, of
// which the store keeps the newest 200; the averages are taken over those same entries so that
// they stay right after more dictations than the history holds.
struct StatsFigures {
  PeriodFigures today;
  PeriodFigures week;
  qint64 count = 0;
  double averageDuration = 0;    // seconds per entry; 0 without entries
  qint64 averageCharacters = 0;  // characters per entry, remainder dropped; 0 without entries
  qint64 optimizedCount = 0;     // entries whose recognised text is not empty and was changed
  double optimizationRate = 0;   // optimizedCount per entry, times 100; 0 without entries
};

// Local midnight that begins the week holding `now`, with weeks starting on `firstDayOfWeek`.
QDateTime startOfWeek(const QDateTime& now, Qt::DayOfWeek firstDayOfWeek);

// Figures of `history` at the moment `now`: "today" is the local calendar day of `now`, the
// week runs from startOfWeek() on without an upper bound.
StatsFigures computeStatsFigures(const QList<HistoryEntry>& history, const QDateTime& now,
                                 Qt::DayOfWeek firstDayOfWeek);

// The rate as a whole percentage, rounded as printf's "%.0f%%" rounds (12.5 gives "12%").
QString formatRate(double rate);

// A count in decimal digits followed by a unit: "12 字", "3 次".
QString formatCount(qint64 count, const QString& unit);

}  // namespace tolvane::ui
