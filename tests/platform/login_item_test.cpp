/*
 * Tests AutostartLoginItem, which writes a desktop entry named tolvane.desktop in the autostart
 * folder of the configuration home. The entry's Exec value comes from execValue, which quotes the
 * program path or refuses it. The tests cover registering and unregistering, quoting of special
 * characters, and a real launch through a validator and a GLib-based launcher script. They also
 * cover refusal of paths that cannot be quoted, and the error when the autostart folder cannot be
 * made.
 */
#include "platform/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include "support/temp_environment.h"
#include "support/wait.h"

using namespace tolvane;

namespace {

TEST(AutostartLoginItemTest, RegisteringWritesAnEntryThatStartsThisProgram) {
  test::TempEnvironment env;
  AutostartLoginItem item;
  QString error;
  ASSERT_TRUE(item.registerApp(error)) << error.toStdString();
  QFile entry(env.configHome() + "/autostart/tolvane.desktop");
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(text.contains(
      "\nExec=" + *AutostartLoginItem::execValue(QCoreApplication::applicationFilePath()) + "\n"));
  entry.close();

  ASSERT_TRUE(item.unregisterApp(error));
  EXPECT_FALSE(entry.exists());
  // Removing an entry that is already gone still succeeds.
  EXPECT_TRUE(item.unregisterApp(error)) << "unregistering twice is no error";
}

TEST(AutostartLoginItemTest, ExecValueEscapesEverySpecialCharacter) {
  struct Case {
    const char* program;
    const char* exec;  // nullptr: refused
  };
  const Case cases[] = {
      {"/usr/bin/tolvane", R"("/usr/bin/tolvane")"},
      {"/opt/My Apps/tolvane", R"("/opt/My Apps/tolvane")"},
      {R"(/x/"q"/$HOME/`id`/a\b/'s')", R"("/x/\\"q\\"/\\$HOME/\\`id\\`/a\\\\b/'s'")"},
      {"/opt/line\nbreak/tolvane", nullptr},
      {"/opt/tab\t/tolvane", nullptr},
      {"/opt/del\x7f/tolvane", nullptr},
      {"/opt/100%/tolvane", nullptr},
  };
  for (const auto& c : cases) {
    const auto exec = AutostartLoginItem::execValue(QString::fromUtf8(c.program));
    if (c.exec) {
      EXPECT_EQ(exec, QString::fromUtf8(c.exec)) << c.program;
    } else {
      EXPECT_FALSE(exec) << c.program;
    }
  }
}

// The entry as the desktop sees it: the freedesktop validator accepts it, and GLib's own launcher
// starts the program it names, with no arguments. The program is a script that reports how it
// was called.
TEST(AutostartLoginItemTest, EntriesStartTheProgramWhateverItIsCalled) {
  test::TempEnvironment env;
  // The script writes its $0 and its argument count to this file.
  const QString report = env.root() + "/report";
  env.set("TOLVANE_LAUNCH_REPORT", QFile::encodeName(report));
  const char* folders[] = {
      "with space",           "q\"uote", "s'ingle", "dollar$HOME", "back\\slash\\", "中文 目录",
      "tick`id`;&|<>*?#()~=",
  };
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    // Removing the report from the previous folder means the wait below only sees this launch's
    // report.
    QFile::remove(report);
    // The name twice: as a folder, and as the program's own name (at the end of the value).
    const QString program =
        env.root() + "/" + QString::fromUtf8(folder) + "/" + QString::fromUtf8(folder);
    ASSERT_TRUE(QDir().mkpath(env.root() + "/" + QString::fromUtf8(folder)));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        "#!/bin/sh\n"
        "printf '%s\\n%s\\n' \"$0\" \"$#\" >\"$TOLVANE_LAUNCH_REPORT.new\"\n"
        "mv \"$TOLVANE_LAUNCH_REPORT.new\" \"$TOLVANE_LAUNCH_REPORT\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QString error;
    ASSERT_TRUE(AutostartLoginItem(program).registerApp(error)) << error.toStdString();

    QProcess validator;
    // The validator must exit 0 and print nothing at all, not even warnings.
    validator.start("desktop-file-validate", {AutostartLoginItem::entryPath()});
    ASSERT_TRUE(validator.waitForFinished(30000));
    EXPECT_EQ(validator.exitCode(), 0);
    EXPECT_EQ(validator.readAll(), "");

    QProcess launcher;
    launcher.start("/usr/bin/python3",
                   {QStringLiteral(TOLVANE_TEST_SUPPORT_DIR) + "/desktop_entry_launch.py",
                    AutostartLoginItem::entryPath()});
    ASSERT_TRUE(launcher.waitForFinished(30000));
    ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(report); }, std::chrono::seconds(30)));
    QFile reported(report);
    ASSERT_TRUE(reported.open(QIODevice::ReadOnly));
    // The exact path as $0 and 0 arguments, so the quoting added nothing and lost nothing.
    EXPECT_EQ(QString::fromUtf8(reported.readAll()), program + "\n0\n");
  }
}

TEST(AutostartLoginItemTest, AProgramNoEntryCanStartIsRefused) {
  test::TempEnvironment env;
  for (const char* folder : {"line\nbreak", "100%"}) {
    AutostartLoginItem item(env.root() + "/" + QString::fromUtf8(folder) + "/tolvane");
    QString error;
    // canRegister and registerApp must each refuse with a message, and no entry may be left
    // behind.
    EXPECT_FALSE(item.canRegister(error)) << folder;
    EXPECT_FALSE(error.isEmpty());
    // Cleared so the next check proves that registerApp sets its own message.
    error.clear();
    EXPECT_FALSE(item.registerApp(error)) << folder;
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(AutostartLoginItem::entryPath())) << folder;
  }
}

TEST(AutostartLoginItemTest, AFolderThatCannotBeMadeIsReported) {
  test::TempEnvironment env;
  // A plain file at the autostart path makes creating that folder fail.
  QFile blocker(env.configHome() + "/autostart");  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString error;
  EXPECT_FALSE(AutostartLoginItem().registerApp(error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
