#include "platform/login_item.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include "support/temp_environment.h"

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
      "\nExec=" + AutostartLoginItem::execValue(QCoreApplication::applicationFilePath()) + "\n"));
  entry.close();

  ASSERT_TRUE(item.unregisterApp(error));
  EXPECT_FALSE(entry.exists());
  EXPECT_TRUE(item.unregisterApp(error)) << "unregistering twice is no error";
}

TEST(AutostartLoginItemTest, ExecValueQuotesEverySpecialCharacter) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/tolvane", R"("/usr/bin/tolvane")"},
      {"/opt/My Apps/tolvane", R"("/opt/My Apps/tolvane")"},
      {R"(/x/"q"/$HOME/`id`/a\b/100%)", R"("/x/\\"q\\"/\\$HOME/\\`id\\`/a\\\\b/100%%")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartLoginItem::execValue(QString::fromUtf8(c.program)),
              QString::fromUtf8(c.exec))
        << c.program;
  }
}

TEST(AutostartLoginItemTest, AFolderThatCannotBeMadeIsReported) {
  test::TempEnvironment env;
  QFile blocker(env.configHome() + "/autostart");  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString error;
  EXPECT_FALSE(AutostartLoginItem().registerApp(error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
