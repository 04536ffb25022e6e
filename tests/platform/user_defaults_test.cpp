/*
 * Tests UserDefaults, named suites of JSON settings kept one file per suite in the tolvane folder
 * under the fixture's config home. Setters change values at once in memory, and a writer thread
 * saves them; tests call UserDefaults::flush() before reading a file. Failures to read or save are
 * checked through captured log lines and through the handler set with setSaveFailureHandler(),
 * which SaveFailures collects. Tests that must survive a killed or blocking process fork children,
 * and inotify shows which files get renamed into the folder.
 */
#include "platform/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

using namespace tolvane;
using nlohmann::json;

namespace {

// Gives each test its own env, so the suites' files land under that test's config home and root.
class UserDefaultsTest : public ::testing::Test {
 protected:
  // Writes the file of a suite by hand, as another program or an older version might have left it.
  static QString writeSuiteFile(const QString& suite, const QByteArray& bytes) {
    // Opens the suite only to learn where its file goes; the folder may not exist yet, hence the
    // mkpath.
    const QString path = UserDefaults::suite(suite)->filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Returns empty bytes when the file cannot be opened, which also covers a missing file.
  static QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  static mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Keeps only the permission bits, so results compare directly with 0600, 0700 or 0644.
    return info.st_mode & 0777;
  }

  test::TempEnvironment env;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesAReload) {
  // The explicit size keeps the leading NUL from ending the bytes, and the high bytes check that
  // data is stored without loss.
  const QByteArray binary("\x00\x01\xfe\xff text", 10);
  {
    auto defaults = UserDefaults::suite("group.test");
    ASSERT_TRUE(defaults);
    defaults->setString("string", QStringLiteral("你好 👋"));
    defaults->setInteger("integer", -42);
    defaults->setDouble("double", 30.0);
    defaults->setBool("bool", true);
    defaults->setData("data", binary);
    defaults->setValue("array", json::array({1, "two", 3.5}));
    defaults->setValue("dictionary", json{{"a", json{{"b", false}}}});
  }
  // The block above dropped every object on the suite; flush() makes the file complete before it
  // is read back.
  UserDefaults::flush();
  // Every object on the suite is gone: the next one reads the file anew.
  auto reloaded = UserDefaults::suite("group.test");
  EXPECT_EQ(reloaded->string("string"), QStringLiteral("你好 👋"));
  EXPECT_EQ(reloaded->integer("integer"), -42);
  EXPECT_TRUE(reloaded->value("integer")->is_number_integer());
  EXPECT_EQ(reloaded->number("double"), 30.0);
  EXPECT_TRUE(reloaded->value("double")->is_number_float())
      << "a double must not come back as an integer";
  EXPECT_EQ(reloaded->boolean("bool"), true);
  EXPECT_EQ(reloaded->data("data"), binary);
  EXPECT_EQ(*reloaded->value("array"), json::array({1, "two", 3.5}));
  EXPECT_EQ(*reloaded->value("dictionary"), json({{"a", json{{"b", false}}}}));
}

TEST_F(UserDefaultsTest, TypedReadsTellAbsentFromAnotherKind) {
  auto defaults = UserDefaults::standard();
  defaults->setString("text", "30");
  defaults->setInteger("count", 30);
  defaults->setBool("flag", true);
  // data() must read this object as absent, since its "$data" string is not base64.
  defaults->setValue("blob", json{{"$data", "not base64!"}});

  EXPECT_FALSE(defaults->string("missing"));
  EXPECT_FALSE(defaults->number("text"));
  EXPECT_FALSE(defaults->boolean("count"));
  EXPECT_FALSE(defaults->number("flag"));
  EXPECT_FALSE(defaults->data("text"));
  EXPECT_FALSE(defaults->data("blob"));
  // number() accepts a stored integer, widening 30 to 30.0, while boolean() refused it.
  EXPECT_EQ(defaults->number("count"), 30.0);
  EXPECT_TRUE(defaults->contains("text"));
  defaults->remove("text");
  EXPECT_FALSE(defaults->contains("text"));
}

TEST_F(UserDefaultsTest, ObjectsOnOneSuiteShareItsValues) {
  auto first = UserDefaults::suite("group.shared");
  auto second = UserDefaults::suite("group.shared");
  auto other = UserDefaults::suite("group.other");
  first->setString("key", "value");
  EXPECT_EQ(second->string("key"), QStringLiteral("value"));
  EXPECT_FALSE(other->contains("key"));
  second->remove("key");
  EXPECT_FALSE(first->contains("key"));
}

TEST_F(UserDefaultsTest, SuiteNamesCannotLeaveTheSettingsFolder) {
  for (const char* name : {"", "../escape", "a/b", ".hidden"}) {
    // Each name is empty, climbs out, contains a separator or would be hidden, and suite() gives
    // no object for it.
    EXPECT_EQ(UserDefaults::suite(QString::fromUtf8(name)), nullptr) << name;
  }
  EXPECT_NE(UserDefaults::suite("group.cn.orvik.tolvane"), nullptr);
}

TEST_F(UserDefaultsTest, AKilledWriterNeverLeavesATruncatedFile) {
  // 256 KiB per value makes each write long enough that a kill often lands mid-write.
  const std::string big(256 * 1024, 'x');
  const QString path = UserDefaults::suite("group.crash")->filePath();
  // Rounds go on, each killing later, until one found a file to check.
  int checked = 0;
  // At least six rounds; if none of them found a file, up to 60 in all.
  for (int round = 0; round < 6 || (checked == 0 && round < 60); ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never returns: it writes the same suite in a loop until killed.
    if (child == 0) {
      auto defaults = UserDefaults::suite("group.crash");
      for (int i = 0;; ++i) {
        defaults->setValue("payload", json{{"round", i}, {"fill", big}});
      }
    }
    // The kill comes later each round: 20 ms in the first, 105 ms in the sixth.
    QThread::msleep(20 + 17 * round);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    QFile file(path);
    if (!file.exists()) continue;  // killed before the first write finished
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Parsing without exceptions gives a discarded value for broken text, which is_object()
    // rejects, so a partial file fails the assertion.
    const auto document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << "round " << round << ": " << bytes.size() << " bytes";
    // Any file that is there must hold the full 256 KiB fill.
    EXPECT_EQ(document["payload"]["fill"], big);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no writer got as far as a file";
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsABackup) {
  const QString path = UserDefaults::suite("group.broken")->filePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A document cut off mid-value, which the parser rejects.
    file.write("{\"half\": ");
  }
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.broken");
  // The broken content is not read as values; the suite starts empty.
  EXPECT_FALSE(defaults->contains("half"));
  defaults->setBool("fresh", true);

  QFile backup(path + ".unreadable");
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  // The backup keeps the original bytes exactly.
  EXPECT_EQ(backup.readAll(), QByteArray("{\"half\": "));
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 设置文件无法解析").size(), 1);
}

TEST_F(UserDefaultsTest, ADocumentNestedTooDeeplyIsUnreadableNotACrash) {
  // Writing such a document back would recurse once per level and overflow the stack.
  const QByteArray deep = "{\"a\":" + QByteArray(1000000, '[') + QByteArray(1000000, ']') + "}";
  // The file holds a million nested arrays inside one key.
  const QString path = writeSuiteFile("group.deep", deep);
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.deep");
  EXPECT_FALSE(defaults->contains("a"));
  // Setting a value forces a save, which must write a fresh file rather than fail on the deep one.
  defaults->setBool("fresh", true);
  UserDefaults::flush();

  EXPECT_EQ(contents(path + ".unreadable"), deep);
  EXPECT_EQ(
      log.lines(),
      QStringList{QStringLiteral("[Tolvane] ⚠️ 设置文件无法解析，已备份到 ") +
                  path + ".unreadable"});
  const QByteArray written = contents(path);
  // Only the value set after opening is saved; nothing of the deep document is carried over.
  EXPECT_EQ(json::parse(written.begin(), written.end()), json({{"fresh", true}}));

  // Nesting that a settings document may hold reads as usual.
  const QByteArray nested = "{\"a\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
  // 100 levels stay within what the reader accepts.
  writeSuiteFile("group.nested", nested);
  EXPECT_TRUE(UserDefaults::suite("group.nested")->contains("a"));
}

TEST_F(UserDefaultsTest, AnUnreadableFileThatCannotBeCopiedAsideIsNotWrittenOver) {
  const QString path = writeSuiteFile("group.stuck", "not json");
  // A folder at the backup's name makes copying the broken file aside fail.
  QDir().mkpath(path + ".unreadable");  // the backup cannot take this name
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.stuck");
  defaults->setBool("fresh", true);
  // Two sets, yet the save failure is logged only once.
  defaults->setBool("again", true);
  UserDefaults::flush();

  // With no backup, the broken file is left as it was rather than replaced.
  EXPECT_EQ(contents(path), "not json");
  EXPECT_TRUE(
      log.linesStartingWith("[Tolvane] ⚠️ 设置文件无法解析，已备份到").isEmpty())
      << "no backup is claimed that does not exist";
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 设置文件无法解析，无法备份到 " +
                                  path + ".unreadable")
                .size(),
            1);
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法保存设置文件").size(), 1)
      << "logged once";
  EXPECT_EQ(defaults->boolean("again"), true) << "the values live on in memory";
}

TEST_F(UserDefaultsTest, FilesArePrivateToTheUser) {
  const QString folder = env.configHome() + "/tolvane";
  {
    auto created = UserDefaults::suite("group.new");
    created->setBool("flag", true);
    UserDefaults::flush();
    // A new file is readable only by its owner, and its folder open only to its owner.
    EXPECT_EQ(modeOf(created->filePath()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
  }
  // Left readable by everyone by an earlier version: tightened when opened, and on writing.
  const QString old = writeSuiteFile("group.old", R"({"flag":true})");
  const QString broken = writeSuiteFile("group.broken", "[");
  // Loosens both files and the folder to how another writer might have left them.
  for (const QString& path : {old, broken}) chmod(QFile::encodeName(path).constData(), 0644);
  chmod(QFile::encodeName(folder).constData(), 0755);
  auto defaults = UserDefaults::suite("group.old");
  // Opening alone tightens the file and the folder, before any write.
  EXPECT_EQ(modeOf(old), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  defaults->setBool("flag", false);
  UserDefaults::flush();
  // The save replaces the file and keeps 0600.
  EXPECT_EQ(modeOf(old), 0600u);
  UserDefaults::suite("group.broken");
  // Opening the broken suite copies it aside, and the copy gets 0600 though the original was 0644.
  EXPECT_EQ(modeOf(broken + ".unreadable"), 0600u);
}

// The reports of failed saves while it lives.
class SaveFailures {
 public:
  SaveFailures() {
    UserDefaults::setSaveFailureHandler(nullptr);  // forgets one of an earlier test
    // Records each report as "folder | reason"; the mutex guards told_ between the handler and
    // told().
    UserDefaults::setSaveFailureHandler([this](const QString& folder, const QString& reason) {
      std::lock_guard lock(mutex_);
      told_ << folder + " | " + reason;
    });
  }
  ~SaveFailures() { UserDefaults::setSaveFailureHandler(nullptr); }
  QStringList told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::mutex mutex_;
  QStringList told_;
};

// Opens a suite in a child process first: a file that blocks on opening must not take the test
// program with it.
void expectOpensWithoutBlocking(const QString& suite) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserDefaults::suite(suite);
    // _exit ends the child without running atexit handlers or flushing stdio buffers copied from
    // the parent.
    _exit(0);
  }
  int status = 0;
  // Polls the child for up to 10 s; on timeout it is killed and reaped before the assertion fails,
  // so no child is left running.
  const bool ended = test::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                     std::chrono::seconds(10));
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "opening " << suite.toStdString() << " blocks";
}

TEST_F(UserDefaultsTest, WhatIsNoRegularFileIsKeptAndNeverWrittenThrough) {
  const QString folder = env.configHome() + "/tolvane";
  QDir().mkpath(folder);
  const QString target = env.root() + "/elsewhere.json";
  // Content that must never show up as settings nor be overwritten through the link.
  const QByteArray targetBytes = R"({"secret":"not settings"})";
  struct Case {
    const char* suite;
    std::function<void(const QByteArray& path)> make;
  };
  // A FIFO blocks an open for reading until a writer comes; a symlink points at target outside the
  // folder; a directory stands where the file belongs.
  const Case cases[] = {
      {"group.fifo", [](const QByteArray& path) { ASSERT_EQ(mkfifo(path.constData(), 0644), 0); }},
      {"group.link",
       [&](const QByteArray& path) {
         ASSERT_EQ(symlink(QFile::encodeName(target).constData(), path.constData()), 0);
       }},
      {"group.folder", [](const QByteArray& path) { ASSERT_EQ(mkdir(path.constData(), 0755), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    {
      QFile file(target);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(targetBytes);
    }
    // Reset each round so that a chmod through the link in that round shows as a mode other than
    // 0644.
    chmod(QFile::encodeName(target).constData(), 0644);
    const QString path = folder + "/" + c.suite + ".json";
    const QByteArray encoded = QFile::encodeName(path);
    c.make(encoded);
    struct stat before {};
    // lstat describes the path itself, not a link's target, so the later lstat compares the same
    // entry.
    ASSERT_EQ(lstat(encoded.constData(), &before), 0);
    // Runs in a child first, so a blocking open fails the test instead of hanging it.
    ASSERT_NO_FATAL_FAILURE(expectOpensWithoutBlocking(c.suite));

    // Fresh for each case, so only that case's reports are counted.
    SaveFailures failures;
    test::LogCapture log;
    auto defaults = UserDefaults::suite(c.suite);
    // Nothing is read through the path, not even the target's key.
    EXPECT_FALSE(defaults->contains("secret"));
    defaults->setBool("fresh", true);
    defaults->setBool("again", true);
    EXPECT_EQ(defaults->boolean("fresh"), true) << "the values live on in memory";
    UserDefaults::flush();

    struct stat after {};
    ASSERT_EQ(lstat(encoded.constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "kept as it was";
    // The same inode: the entry was not replaced by a rename either.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(contents(target), targetBytes);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法读取设置文件 " + path).size(), 1);
    EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法保存设置文件 " + path).size(), 1);
    // One report for two sets and a flush.
    ASSERT_EQ(failures.told().size(), 1);
    EXPECT_TRUE(failures.told()[0].startsWith(folder + " | "));
  }
}

TEST_F(UserDefaultsTest, ALinkInPlaceOfTheFolderIsNotFollowed) {
  const QString target = env.root() + "/elsewhere";
  QDir().mkpath(target);
  chmod(QFile::encodeName(target).constData(), 0755);
  const QByteArray stored = R"({"flag":true})";
  {
    QFile file(target + "/group.linked.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
  }
  chmod(QFile::encodeName(target + "/group.linked.json").constData(), 0644);
  QDir().mkpath(env.configHome());
  // The tolvane folder becomes a link to target, which holds a file with the suite's name and a
  // flag in it.
  ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                    QFile::encodeName(env.configHome() + "/tolvane").constData()),
            0);

  SaveFailures failures;
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.linked");
  // The stored flag is not read, so the link was not followed.
  EXPECT_FALSE(defaults->contains("flag"));
  defaults->setBool("flag", false);
  EXPECT_EQ(defaults->boolean("flag"), false);
  UserDefaults::flush();

  EXPECT_EQ(contents(target + "/group.linked.json"), stored);
  EXPECT_EQ(modeOf(target + "/group.linked.json"), 0644u);
  EXPECT_EQ(modeOf(target), 0755u);
  // No temporary or backup file was left beside the stored one.
  EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"group.linked.json"});
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法保存设置文件").size(), 1);
  EXPECT_EQ(failures.told().size(), 1);
}

TEST_F(UserDefaultsTest, AFolderThatCannotBeWrittenIsToldOnce) {
  // A file where the folder belongs: no one, root included, can save into it.
  QDir().mkpath(env.configHome());
  const QString folder = env.configHome() + "/tolvane";
  {
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  SaveFailures failures;
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.nowhere");
  // A second suite in the same folder.
  auto other = UserDefaults::suite("group.other");
  defaults->setString("word", "你好");
  defaults->setString("word", "再见");
  other->setBool("flag", true);
  EXPECT_EQ(defaults->string("word"), "再见") << "the values live on in memory";
  UserDefaults::flush();
  EXPECT_EQ(other->boolean("flag"), true);

  // Two suites, three sets and a flush still give one report.
  ASSERT_EQ(failures.told().size(), 1) << "once per run";
  EXPECT_TRUE(failures.told()[0].startsWith(folder + " | ")) << failures.told()[0].toStdString();
  EXPECT_GT(failures.told()[0].size(), (folder + " | ").size()) << "with the reason";
  // The log line names the file that could not be saved, followed by the reason.
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法保存设置文件 " + folder +
                                  "/group.nowhere.json: ")
                .size(),
            1);
}

TEST_F(UserDefaultsTest, AFailureBeforeAnyoneListensIsToldLater) {
  UserDefaults::setSaveFailureHandler(nullptr);
  QDir().mkpath(env.configHome());
  // A file at the folder's path makes the save fail while no handler is set.
  QFile(env.configHome() + "/tolvane").open(QIODevice::WriteOnly);
  UserDefaults::suite("group.early")->setBool("flag", true);
  UserDefaults::flush();
  QStringList told;
  // Setting a handler hands over the failure that came before it; the test expects it told by the
  // time the call returns.
  UserDefaults::setSaveFailureHandler(
      [&](const QString& folder, const QString&) { told << folder; });
  EXPECT_EQ(told, QStringList{env.configHome() + "/tolvane"});
  // Clears the handler, which holds a reference to the local list.
  UserDefaults::setSaveFailureHandler(nullptr);
}

// Only names our saves give their temporary files are cleaned up; a person's own copies beside the
// file stay, whatever they are called.
TEST_F(UserDefaultsTest, OnlyTemporaryFilesOfEarlierSavesAreRemovedOnOpening) {
  const QString path = writeSuiteFile("group.left", R"({"flag":true})");
  // This suite's file name and its backup's, each followed by ".tolvane-save-" and six letters or
  // digits.
  const QStringList leftovers = {path + ".tolvane-save-a1B2c3",
                                 path + ".unreadable.tolvane-save-Zz9Yy8"};
  // Other suffixes, a save suffix with only five characters, and another suite's save leftover all
  // stay.
  const QStringList kept = {
      path + ".unreadable",
      path + ".notes",
      path + ".abc",
      path + ".backup",
      path + ".before",
      path + ".2024v1",
      path + ".unreadable.backup",
      path + ".tolvane-save-a1B2c",
      QFileInfo(path).absolutePath() + "/group.other.json.tolvane-save-a1B2c3"};
  // Creates each as an empty file.
  for (const QString& file : leftovers + kept) QFile(file).open(QIODevice::WriteOnly);
  auto defaults = UserDefaults::suite("group.left");
  EXPECT_EQ(defaults->boolean("flag"), true);
  for (const QString& file : leftovers) EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
  for (const QString& file : kept) EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
}

TEST_F(UserDefaultsTest, IntegersBeyondTheRangeReadAsAbsent) {
  // As the file holds them: the parser reads digits beyond the signed range as unsigned or as a
  // double rounded to ±2^63.
  writeSuiteFile("group.numbers",
                 R"({"max": 9223372036854775807, "min": -9223372036854775808,
                     "over": 9223372036854775808, "unsignedMax": 18446744073709551615,
                     "under": -9223372036854775809, "farUnder": -1e300, "far": 1e300,
                     "fraction": 9.75, "negativeFraction": -9.75, "twoTo63": 9223372036854775808.0})");
  auto defaults = UserDefaults::suite("group.numbers");
  // Fractions are cut toward zero: 9.75 reads as 9, -9.75 as -9; 9223372036854775808.0 is 2^63,
  // one past the largest qint64, so it reads as absent.
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {"max", std::numeric_limits<qint64>::max()},
      {"min", std::numeric_limits<qint64>::min()},
      {"over", std::nullopt},
      {"unsignedMax", std::nullopt},
      {"under", std::nullopt},
      {"farUnder", std::nullopt},
      {"far", std::nullopt},
      {"fraction", 9},
      {"negativeFraction", -9},
      {"twoTo63", std::nullopt},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(defaults->integer(key), expected) << key;
}

TEST_F(UserDefaultsTest, SeveralValuesInOneWrite) {
  auto defaults = UserDefaults::suite("group.batch");
  // The list holds "a" twice; the later 3 replaces 1.
  defaults->setValues({{"a", 1}, {"b", "two"}, {"a", 3}});
  EXPECT_EQ(defaults->integer("a"), 3) << "a later entry wins";
  EXPECT_EQ(defaults->string("b"), "two");
  UserDefaults::flush();
  const QByteArray written = contents(defaults->filePath());
  // The file holds each key once.
  EXPECT_EQ(json::parse(written.begin(), written.end()), json({{"a", 3}, {"b", "two"}}));
}

// The files renamed into place in `folder` while `action` and the writes it caused ran, in order.
QStringList replacementsIn(const QString& folder, const std::function<void()>& action) {
  // Nonblocking, so the read loop ends with an error once the queued events are drained.
  const int watcher = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(watcher, 0);
  // IN_MOVED_TO reports each file renamed into the folder, which is how a finished save shows up
  // here.
  EXPECT_GE(inotify_add_watch(watcher, QFile::encodeName(folder).constData(), IN_MOVED_TO), 0);
  action();
  // After flush() the writes the action caused are done, so all their events are ready to read.
  UserDefaults::flush();
  QStringList names;
  alignas(inotify_event) char buffer[64 * 1024];
  // Each read may return several events of varying length.
  for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0) names << QString::fromLocal8Bit(event->name);
      // An event is its header plus len bytes of name, padding included.
      p += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  return names;
}

// Saves are written by one writer thread, never the caller's: in the order they came, and the
// saves of a document that came while it waited in one write holding the last values.
TEST_F(UserDefaultsTest, SavesAreWrittenInOrderOffTheCallingThreadAndCoalesced) {
  auto first = UserDefaults::suite("group.first");
  auto second = UserDefaults::suite("group.second");
  // A first save creates the folder that inotify will watch.
  first->setBool("made", true);
  UserDefaults::flush();
  const QString folder = QFileInfo(first->filePath()).absolutePath();

  std::mutex mutex;
  std::condition_variable changed;
  bool encoding = false, release = false;
  std::thread::id encodedOn;
  int encodings = 0;
  const QStringList written = replacementsIn(folder, [&] {
    // The first document's value holds the writer until all the saves of the second came.
    first->setValues({}, {{"late", [&]() -> std::optional<json> {
                             // Runs on the writer thread and holds it here until release;
                             // encodedOn and encodings record where and how often it ran.
                             std::unique_lock lock(mutex);
                             encodedOn = std::this_thread::get_id();
                             ++encodings;
                             encoding = true;
                             changed.notify_all();
                             changed.wait(lock, [&] { return release; });
                             return json("encoded");
                           }}});
    {
      std::unique_lock lock(mutex);
      // Waits, up to 20 s, until the writer is inside the encoder.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return encoding; }));
    }
    // Fifty saves of the second suite queue up while the writer is held.
    for (int i = 0; i < 50; ++i) second->setInteger("count", i);
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
  });
  // Two renames only: the first suite, then one write for all fifty saves of the second.
  EXPECT_EQ(written, (QStringList{"group.first.json", "group.second.json"}));
  EXPECT_NE(encodedOn, std::this_thread::get_id());
  EXPECT_EQ(first->string("late"), "encoded");
  // Reading "late" after the save gives the encoded value without running the encoder again.
  EXPECT_EQ(encodings, 1) << "encoded once, for the save and the read";
  const QByteArray stored = contents(second->filePath());
  // The single write holds the last value, 49.
  EXPECT_EQ(json::parse(stored.begin(), stored.end(), nullptr, false), json({{"count", 49}}));
}

// A save reaches the disk of its own, without a flush or a quit: a process killed a moment later
// loses no more than that moment.
TEST_F(UserDefaultsTest, ASaveReachesTheDiskWithoutWaitingForTheQuit) {
  auto defaults = UserDefaults::suite("group.soon");
  defaults->setString("word", "你好");
  // No flush: the test polls the file for up to 20 s.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const QByteArray bytes = contents(defaults->filePath());
        return json::parse(bytes.begin(), bytes.end(), nullptr, false) == json({{"word", "你好"}});
      },
      std::chrono::seconds(20)));
}

// A value still to be encoded reads as the value it encodes to; one that cannot be encoded leaves
// the value stored before; a plain value set afterwards replaces it.
TEST_F(UserDefaultsTest, ValuesEncodedLaterReadAndStoreAsSetAtOnce) {
  auto defaults = UserDefaults::suite("group.later");
  defaults->setString("kept", "before");
  // Plain values go in the first list, values encoded later in the second.
  defaults->setValues({{"plain", 1}}, {{"list",
                                        [] {
                                          return std::optional<json>(json::array({1, 2}));
                                        }},
                                       {"kept", [] { return std::optional<json>(); }}});
  // The value reads as encoded right away, before any save.
  EXPECT_EQ(*defaults->value("list"), json::array({1, 2}));
  // The encoder for "kept" gave no value, so the earlier string stays.
  EXPECT_EQ(defaults->string("kept"), "before");
  defaults->setValues({}, {{"replaced", [] { return std::optional<json>(json("late")); }}});
  // A plain value set after an encoder was queued for the same key replaces that pending value.
  defaults->setString("replaced", "now");
  EXPECT_EQ(defaults->string("replaced"), "now");
  UserDefaults::flush();
  const QByteArray stored = contents(defaults->filePath());
  // The file matches what the reads gave, with "replaced" holding the plain value.
  EXPECT_EQ(json::parse(stored.begin(), stored.end(), nullptr, false),
            json({{"kept", "before"}, {"plain", 1}, {"list", {1, 2}}, {"replaced", "now"}}));
}

}  // namespace
