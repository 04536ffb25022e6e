/*
 * Checks computeStatsFigures, startOfWeek and formatRate against small histories, all read at one
 * fixed local moment. Each entry's duration, character count and raw text feed figures for today
 * and for a week that begins on the chosen first weekday, plus averages over the whole history,
 * the count of rewritten entries and their share as a percentage.
 */
#include "ui/main/stats_figures.h"

#include "stores/format_duration.h"
#include "ui_main_fixture.h"

using namespace tolvane;
using namespace tolvane::ui;
using test::historyEntry;

namespace {

// Builds a local-time instant in the fixed year at a whole hour, so each entry names only its day
// and hour.
QDateTime local(int month, int day, int hour) {
  return QDateTime(QDate(2026, month, day), QTime(hour, 0));
}

// Wednesday 16 December 2026, noon.
const QDateTime now = local(12, 16, 12);

TEST(StatsFiguresTest, PeriodsFollowTheDayAndTheWeekStart) {
  // The entry on the 17th falls outside today but inside every week tried; the emoji with its
  // modifier counts as one of the 4 characters.
  const QList<HistoryEntry> history = {
      historyEntry("今天好", "今天号", 4, local(12, 16, 9)),  // rewritten
      historyEntry("Monday", "Monday", 2, local(12, 14, 0)),
      historyEntry("周日 👍🏽", "", 3,
                   local(12, 13, 23)),  // 4 characters, no recognised text
      historyEntry("last week", "last week", 7, local(12, 12, 8)),
      historyEntry("tomorrow", "tomorrow", 1, local(12, 17, 9)),  // a clock set back later
  };
  struct Case {
    Qt::DayOfWeek firstDay;
    QDateTime weekStart;
    PeriodFigures week;
  };
  // Week figures are {duration, characters, count}. With Monday first, the week starts on the 14th
  // and takes the entries of the 16th, 14th and 17th: 4+2+1 s, 3+6+8 characters, 3 entries. A
  // Saturday start reaches back to the 12th and takes all five, durations summing to 17.
  const Case cases[] = {
      {Qt::Monday, local(12, 14, 0), {4 + 2 + 1, 3 + 6 + 8, 3}},
      {Qt::Sunday, local(12, 13, 0), {4 + 2 + 3 + 1, 3 + 6 + 4 + 8, 4}},
      {Qt::Saturday, local(12, 12, 0), {17, 3 + 6 + 4 + 9 + 8, 5}},
      {Qt::Wednesday, local(12, 16, 0), {4 + 1, 3 + 8, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstDay);
    EXPECT_EQ(startOfWeek(now, c.firstDay), c.weekStart);
    const StatsFigures figures = computeStatsFigures(history, now, c.firstDay);
    // Today is the same in every case: only the 09:00 entry, since the 17th is a later day.
    EXPECT_EQ(figures.today, (PeriodFigures{4, 3, 1}));
    EXPECT_EQ(figures.week, c.week);
    EXPECT_EQ(figures.count, 5);
    EXPECT_EQ(figures.optimizedCount, 1) << "equal or empty recognised texts are not rewrites";
  }
}

TEST(StatsFiguresTest, AveragesAndRateAreTakenOverTheHistory) {
  struct Case {
    const char* name;
    QList<HistoryEntry> history;
    const char* averageDuration;
    qint64 averageCharacters;
    qint64 optimized;
    const char* rate;
  };
  const auto entry = [](const char* text, const char* raw, double duration) {
    return historyEntry(QString::fromUtf8(text), QString::fromUtf8(raw), duration, now);
  };
  // The empty history yields zeros instead of dividing by zero. With three entries, 50+30+20 s
  // average 33.3 s, and 4+3+3 characters give 10/3, truncated to 3. One of eight is exactly 12.5%,
  // printed as the even 12%. In the last case, 181 s over 3 is 60.3 s, and 2 of 3 rounds to 67%.
  const Case cases[] = {
      {"empty", {}, "0秒", 0, 0, "0%"},
      {"one of three rewritten",
       {entry("abcd", "abce", 50), entry("abc", "abc", 30), entry("abc", "", 20)},
       "33秒",
       3,  // 10 characters over 3 entries
       1,
       "33%"},
      {"one of eight: half rounds to even",
       {entry("a", "b", 1), entry("a", "a", 1), entry("a", "a", 1), entry("a", "a", 1),
        entry("a", "a", 1), entry("a", "a", 1), entry("a", "a", 1), entry("a", "a", 1)},
       "1秒",
       1,
       1,
       "12%"},
      {"two of three",
       {entry("x", "y", 90), entry("x", "z", 90), entry("x", "x", 1)},
       "1分 0秒",
       1,
       2,
       "67%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatsFigures figures = computeStatsFigures(c.history, now, Qt::Monday);
    EXPECT_EQ(formatDuration(figures.averageDuration), QString::fromUtf8(c.averageDuration));
    EXPECT_EQ(figures.averageCharacters, c.averageCharacters);
    EXPECT_EQ(figures.optimizedCount, c.optimized);
    EXPECT_EQ(formatRate(figures.optimizationRate), QString::fromUtf8(c.rate));
  }
}

// Exact halves go to the even neighbour, so 12.5 and 62.5 drop while 37.5 and 99.5 rise; other
// values round to the nearest whole number.
TEST(StatsFiguresTest, RatesRoundAsPrintfDoes) {
  const std::pair<double, const char*> cases[] = {
      {0, "0%"},     {100.0 / 3, "33%"}, {12.5, "12%"}, {37.5, "38%"},
      {62.5, "62%"}, {99.5, "100%"},     {100, "100%"}, {200.0 / 3, "67%"},
  };
  for (const auto& [rate, text] : cases) EXPECT_EQ(formatRate(rate), QString::fromUtf8(text));
}

}  // namespace
