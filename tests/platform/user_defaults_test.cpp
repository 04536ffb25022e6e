#include "platform/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/log_capture.h"
#include "support/temp_environment.h"

using namespace tolvane;
using nlohmann::json;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  test::TempEnvironment env;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesAReload) {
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
  defaults->setValue("blob", json{{"$data", "not base64!"}});

  EXPECT_FALSE(defaults->string("missing"));
  EXPECT_FALSE(defaults->number("text"));
  EXPECT_FALSE(defaults->boolean("count"));
  EXPECT_FALSE(defaults->number("flag"));
  EXPECT_FALSE(defaults->data("text"));
  EXPECT_FALSE(defaults->data("blob"));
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
    EXPECT_EQ(UserDefaults::suite(QString::fromUtf8(name)), nullptr) << name;
  }
  EXPECT_NE(UserDefaults::suite("group.cn.orvik.tolvane"), nullptr);
}

TEST_F(UserDefaultsTest, AKilledWriterNeverLeavesATruncatedFile) {
  const std::string big(256 * 1024, 'x');
  const QString path = UserDefaults::suite("group.crash")->filePath();
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto defaults = UserDefaults::suite("group.crash");
      for (int i = 0;; ++i) {
        defaults->setValue("payload", json{{"round", i}, {"fill", big}});
      }
    }
    QThread::msleep(20 + 17 * round);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    QFile file(path);
    if (!file.exists()) continue;  // killed before the first write finished
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto document = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    ASSERT_TRUE(document.is_object()) << "round " << round << ": " << bytes.size() << " bytes";
    EXPECT_EQ(document["payload"]["fill"], big);
  }
}

TEST_F(UserDefaultsTest, AnUnreadableFileIsKeptAsABackup) {
  const QString path = UserDefaults::suite("group.broken")->filePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"half\": ");
  }
  test::LogCapture log;
  auto defaults = UserDefaults::suite("group.broken");
  EXPECT_FALSE(defaults->contains("half"));
  defaults->setBool("fresh", true);

  QFile backup(path + ".unreadable");
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  EXPECT_EQ(backup.readAll(), QByteArray("{\"half\": "));
  EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 设置文件无法解析").size(), 1);
}

}  // namespace
