/*
 * Tests the usage statistics store. It covers how history entries are written and strictly read
 * back, how durations are formatted and characters counted, and how UsageStats keeps totals and a
 * capped history in the standard defaults across restarts. Each call to makeStats builds a new
 * instance that loads what earlier instances saved, which is how a restart is simulated. writesOf
 * counts file creations and renames seen by inotify to show that each save is one write of the
 * file. A stored history that cannot be read is left alone on load and copied to its own key at
 * the first save.
 */
#include "stores/usage_stats.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTimeZone>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "stores/format_duration.h"
#include "stores_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace tolvane;
using nlohmann::json;
using test::StoresTest;

namespace {

// Parses an ISO time with milliseconds and converts it to UTC, so comparisons with decoded dates
// are not affected by the local zone.
QDateTime utc(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs)
      .toTimeZone(QTimeZone::utc());
}

// Gives a null json when the key is absent, whose size is 0.
json storedHistory(UserDefaults& defaults) {
  const auto data = defaults.data("stats.history");
  return data ? json::parse(data->toStdString()) : json();
}

TEST(HistoryEntryTest, WritesTheStoredForm) {
  const HistoryEntry entry{QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"), "最终",
                           "原始", 2.25, utc("2001-01-01T00:01:40.5Z")};
  const auto encoded = HistoryEntry::encodeList({entry});
  ASSERT_TRUE(encoded);
  // The lowercase id is written in uppercase, and the date is seconds since 2001-01-01 UTC: 1
  // minute 40.5 seconds gives 100.5.
  EXPECT_EQ(json::parse(encoded->toStdString()),
            json::parse(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"最终",
                             "rawText":"原始","duration":2.25,"date":100.5}])"));
  EXPECT_EQ(HistoryEntry::decodeList(*encoded), QList<HistoryEntry>{entry});
}

TEST(HistoryEntryTest, ReadsOnlyCompleteEntriesOfTheRightKinds) {
  const json good = {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                     {"text", "t"},
                     {"rawText", "r"},
                     {"duration", 1.5},
                     {"date", 100.5}};
  struct Case {
    const char* member;
    json value;  // null: the member is left out
    bool reads;
  };
  // Each case changes or removes one member of a good record. The list holds the good record
  // first, so a single bad record makes the whole list fail, not just that entry. A lowercase id,
  // an integer duration, a date before the reference and an extra member all read. A braced or
  // unhyphenated id, wrongly typed values and a date of 1e300 do not.
  const Case cases[] = {
      {"id", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"id", "{0F8FAD5B-D9CB-469F-A165-70867728950E}", false},
      {"id", "0F8FAD5BD9CB469FA16570867728950E", false},
      {"id", nullptr, false},
      {"text", 5, false},
      {"rawText", nullptr, false},
      {"duration", 3, true},
      {"duration", "1.5", false},
      {"duration", true, false},
      {"date", -3e8, true},
      {"date", "2024-01-01T00:00:00Z", false},
      {"date", 1e300, false},
      {"extra", "ignored", true},
  };
  for (const auto& c : cases) {
    json entry = good;
    if (c.value.is_null()) {
      entry.erase(c.member);
    } else {
      entry[c.member] = c.value;
    }
    const auto decoded =
        HistoryEntry::decodeList(QByteArray::fromStdString(json::array({good, entry}).dump()));
    EXPECT_EQ(decoded.has_value(), c.reads) << c.member << " = " << c.value.dump();
  }
  // A top-level object is not a list and does not read.
  EXPECT_FALSE(HistoryEntry::decodeList("{}"));
  // Records are read as the text is parsed: neither a list cut off after a good record nor an
  // object holding one reads.
  const std::string one = good.dump();
  EXPECT_FALSE(HistoryEntry::decodeList(QByteArray::fromStdString("[" + one + ",")));
  EXPECT_FALSE(HistoryEntry::decodeList(QByteArray::fromStdString("{\"a\":" + one + "}")));
  EXPECT_FALSE(HistoryEntry::decodeList(QByteArray::fromStdString("[[" + one + "]]")));
  // A list element that is not an object fails the whole list.
  EXPECT_FALSE(HistoryEntry::decodeList("[1]"));
  EXPECT_FALSE(HistoryEntry::decodeList("not json"));
  // An empty list reads as an empty history, which differs from failing to read.
  EXPECT_EQ(HistoryEntry::decodeList("[]"), QList<HistoryEntry>{});
}

TEST(FormatDurationTest, ShowsHoursMinutesAndSeconds) {
  // Fractions are dropped, not rounded: 59.9 shows 59秒. Past a minute every smaller unit is shown
  // even when 0, and hours do not carry into days, so 25 hours and 61 seconds shows 25小时.
  const std::pair<double, const char*> cases[] = {
      {0, "0秒"},
      {59, "59秒"},
      {59.9, "59秒"},
      {60, "1分 0秒"},
      {3599, "59分 59秒"},
      {3600, "1小时 0分 0秒"},
      {3661, "1小时 1分 1秒"},
      {25 * 3600 + 61, "25小时 1分 1秒"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(CharacterCountTest, CountsUserPerceivedCharacters) {
  // Counts grapheme clusters: CR LF counts as one, so "a\r\nb" is 3. Four regional indicators form
  // two flags.
  const std::pair<QString, qint64> cases[] = {
      {"", 0},
      {"你好世界，", 5},
      {QString::fromUtf8("e\u0301"), 1},                                     // combining accent
      {QString::fromUtf8("\U0001F44D\U0001F3FD"), 1},                        // skin tone
      {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1},  // joined family
      {QString::fromUtf8("\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5"), 2},    // two flags
      {"a\r\nb", 3},
  };
  for (const auto& [text, count] : cases) {
    EXPECT_EQ(UsageStats::characterCount(text), count) << text.toStdString();
  }
}

class UsageStatsTest : public StoresTest {
 protected:
  // Each call loads a fresh instance from the stored defaults.
  std::unique_ptr<UsageStats> makeStats() {
    return std::make_unique<UsageStats>(settings, api, standard());
  }
  static void post(const QString& name, const QVariantMap& userInfo = {}) {
    NotificationCenter::defaultCenter().post(name, userInfo);
  }
};

TEST_F(UsageStatsTest, RecordedDictationsSurviveARestart) {
  auto stats = makeStats();
  QSignalSpy historySignal(stats.get(), &UsageStats::historyChanged);
  stats->recordDictation("你好，世界", "你好世界", 2.5);
  stats->recordDictation("ok", "ok", 1.25);
  // One history signal is sent per recorded dictation.
  EXPECT_EQ(historySignal.count(), 2);
  EXPECT_EQ(stats->totalDuration(), 3.75);
  // Characters come from the final text: 5 for 你好，世界 plus 2 for ok.
  EXPECT_EQ(stats->totalCharacters(), 7);
  ASSERT_EQ(stats->history().size(), 2);
  EXPECT_EQ(stats->history()[0].text, "ok") << "newest first";
  EXPECT_EQ(stats->history()[1].rawText, "你好世界");
  EXPECT_LE(qAbs(stats->history()[0].date.secsTo(QDateTime::currentDateTimeUtc())), 5);

  // The stored totals keep their kinds, floating-point for the duration and integer for the count.
  EXPECT_TRUE(standard()->value("stats.totalDuration")->is_number_float());
  EXPECT_TRUE(standard()->value("stats.totalCharacters")->is_number_integer());
  EXPECT_FALSE(suite()->contains("stats.history")) << "statistics live in the standard defaults";

  const auto restarted = makeStats();
  EXPECT_EQ(restarted->totalDuration(), 3.75);
  EXPECT_EQ(restarted->totalCharacters(), 7);
  EXPECT_EQ(restarted->history(), stats->history());
}

TEST_F(UsageStatsTest, HistoryKeepsTheLatest200WhileTotalsCountEverything) {
  auto stats = makeStats();
  // Texts run 0 to 9 repeatedly; the newest (index 200) is "0", and dropping index 0 leaves index
  // 1, "1", as the oldest.
  for (int i = 0; i < 201; ++i) stats->recordDictation(QString::number(i % 10), "", 1.0);
  ASSERT_EQ(stats->history().size(), 200);
  EXPECT_EQ(stats->history().front().text, "0") << "the 201st";
  EXPECT_EQ(stats->history().back().text, "1") << "the first is gone";
  EXPECT_EQ(stats->totalDuration(), 201.0);
  // Each text is one character, so the totals count all 201 dictations while the history holds
  // 200.
  EXPECT_EQ(stats->totalCharacters(), 201);
  EXPECT_EQ(storedHistory(*standard()).size(), 200u);
}

TEST_F(UsageStatsTest, ClearedStatisticsStayClearedAfterARestart) {
  auto stats = makeStats();
  stats->recordDictation("text", "text", 3);
  stats->clearStats();
  EXPECT_EQ(stats->totalDuration(), 0.0);
  EXPECT_TRUE(stats->history().isEmpty());
  const auto restarted = makeStats();
  EXPECT_EQ(restarted->totalDuration(), 0.0);
  EXPECT_EQ(restarted->totalCharacters(), 0);
  EXPECT_TRUE(restarted->history().isEmpty());
  // Clearing stores an empty list instead of removing the key.
  EXPECT_EQ(storedHistory(*standard()), json::array());
}

TEST_F(UsageStatsTest, DictationNotificationsBecomeHistoryEntries) {
  auto stats = makeStats();

  post(Notifications::startRecording);
  EXPECT_TRUE(stats->recordingStartDate());
  // Waiting 120 ms makes the measured duration at least 0.1 s.
  test::spinFor(std::chrono::milliseconds(120));
  post(Notifications::commitText, {{"text", "最终文本"}, {"rawText", "识别文本"}});
  ASSERT_EQ(stats->history().size(), 1);
  EXPECT_EQ(stats->history()[0].text, "最终文本");
  EXPECT_EQ(stats->history()[0].rawText, "识别文本");
  EXPECT_GE(stats->history()[0].duration, 0.1);
  EXPECT_LT(stats->history()[0].duration, 5.0);
  EXPECT_FALSE(stats->recordingStartDate()) << "the commit clears the clock";

  // Without a start, and after a return to idle, the duration is 0.
  post(Notifications::commitText, {{"text", "没有开始"}});
  post(Notifications::startRecording);
  // Returning to idle clears the clock that the start set.
  post(Notifications::idle);
  EXPECT_FALSE(stats->recordingStartDate());
  // A number and a byte array are not taken as strings, so both texts count as missing.
  post(Notifications::commitText, {{"text", 42}, {"rawText", QByteArray("bytes")}});
  ASSERT_EQ(stats->history().size(), 3);
  EXPECT_EQ(stats->history()[1].text, "没有开始");
  EXPECT_EQ(stats->history()[1].rawText, "没有开始") << "a missing raw text is the final text";
  EXPECT_EQ(stats->history()[1].duration, 0.0);
  EXPECT_EQ(stats->history()[0].text, "") << "values of another kind count as missing";
  EXPECT_EQ(stats->history()[0].rawText, "");
  EXPECT_EQ(stats->history()[0].duration, 0.0);
}

TEST_F(UsageStatsTest, UnreadableHistoryIsSetAsideBeforeTheFirstSave) {
  // Two stored forms that cannot be read: data whose list holds an incomplete record, and a value
  // that is not data at all.
  const json cases[] = {UserDefaults::encodeData("[{\"id\":\"broken\"}]"), "a string, not data"};
  for (const json& stored : cases) {
    SCOPED_TRACE(stored.dump());
    standard()->setValue("stats.history", stored);
    standard()->setDouble("stats.totalDuration", 12.5);
    // Removed on each pass so a backup left by the previous pass cannot satisfy the checks.
    standard()->remove("stats.history.unreadable");
    test::LogCapture log;

    auto stats = makeStats();
    EXPECT_TRUE(stats->history().isEmpty());
    EXPECT_EQ(stats->totalDuration(), 12.5) << "the totals load as usual";
    EXPECT_EQ(standard()->value("stats.history"), stored) << "loading changes nothing";
    EXPECT_FALSE(standard()->contains("stats.history.unreadable"));

    stats->recordDictation("one", "one", 1);
    stats->recordDictation("two", "two", 1);
    // The second save left the backup unchanged.
    EXPECT_EQ(standard()->value("stats.history.unreadable"), stored);
    EXPECT_EQ(storedHistory(*standard()).size(), 2u);
    // One warning across both saves shows the history is set aside only at the first save.
    EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ⚠️ "
                                       "已保存的历史记录无法读取，保存前已将原数据备份到 "
                                       "stats.history.unreadable"});
  }
}

// How often `file` was written (created, or replaced by a rename) while `action` ran. Creations
// are watched too: they separate the renames, which inotify would otherwise merge into one event.
int writesOf(const QString& file, const std::function<void()>& action) {
  UserDefaults::flush();  // earlier saves are not counted
  // Non-blocking, so the read loop ends once the queued events are drained.
  const int watcher = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(watcher, 0);
  const QFileInfo info(file);
  // The folder is watched rather than the file, because a rename replaces the file with a new one.
  EXPECT_GE(inotify_add_watch(watcher, QFile::encodeName(info.absolutePath()).constData(),
                              IN_CREATE | IN_MOVED_TO),
            0);
  action();
  // Waits for saves started by the action so their events are queued before reading.
  UserDefaults::flush();
  int count = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // Events without a name, or for other files in the folder, are ignored.
      if (event->len > 0 && QString::fromLocal8Bit(event->name) == info.fileName()) ++count;
      // Each event is a fixed header followed by a name of event->len bytes.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  return count;
}

TEST_F(UsageStatsTest, EachSaveIsOneWriteOfTheFile) {
  auto stats = makeStats();
  // An earlier save is made first, so the counted saves below replace a file that already exists.
  stats->recordDictation("warm", "warm", 1);
  const QString file = standard()->filePath();
  EXPECT_EQ(writesOf(file, [&] { stats->recordDictation("one", "one", 1); }), 1);
  EXPECT_EQ(writesOf(file, [&] { stats->clearStats(); }), 1);

  // Also the first save over an unreadable history, which sets that history aside.
  standard()->setValue("stats.history", "not data");
  auto reloaded = makeStats();
  EXPECT_EQ(writesOf(file, [&] { reloaded->recordDictation("two", "two", 1); }), 1);
  // The backup went into the same file as the new history, within that single write.
  EXPECT_EQ(standard()->value("stats.history.unreadable"), json("not data"));
}

TEST_F(UsageStatsTest, StoredTotalsBeyondTheIntegerRangeLoadAsZero) {
  // 2^64 - 1 used to wrap to -1 characters.
  for (const json& stored : {json(18446744073709551615u), json(1e300), json(-1e300)}) {
    standard()->setValue("stats.totalCharacters", stored);
    EXPECT_EQ(makeStats()->totalCharacters(), 0) << stored.dump();
  }
  // The largest signed 64-bit value is in range and loads unchanged.
  standard()->setValue("stats.totalCharacters", json(9223372036854775807));
  EXPECT_EQ(makeStats()->totalCharacters(), 9223372036854775807);
}

TEST_F(UsageStatsTest, ReadableHistoryIsNeverCopied) {
  makeStats()->recordDictation("one", "one", 1);
  // This instance loads the first one's entry and adds to it, giving 2 entries with no backup
  // made.
  makeStats()->recordDictation("two", "two", 1);
  EXPECT_FALSE(standard()->contains("stats.history.unreadable"));
  EXPECT_EQ(makeStats()->history().size(), 2);
}

}  // namespace
