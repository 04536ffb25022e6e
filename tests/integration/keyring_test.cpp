// Runs inside tests/support/with-keyring: a private session bus with an unlocked gnome-keyring.

// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/app_process.h"
#include "support/keyring_daemon.h"
#include "support/log_capture.h"
#include "support/token_items.h"
#include "support/wait.h"

using namespace tolvane;
using Store = Keychain::Store;

namespace {

const QString kService = "cn.orvik.tolvane";
const QString kAccount = "authToken";

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
    keychain().remove(kService, kAccount, Store::Current);
    keychain().remove(kService, kAccount, Store::Legacy);
  }
  void TearDown() override {
    EXPECT_TRUE(log.linesStartingWith("[Tolvane] ⚠️ 无法访问系统密钥环").isEmpty())
        << "the Secret Service must have answered";
  }
  static Keychain& keychain() { return Keychain::shared(); }
  static std::shared_ptr<UserDefaults> suite() {
    return UserDefaults::suite(AppSettings::suiteName);
  }
  // Until the store has taken the keyring's answer, and the keyring has done what followed.
  static void settle(AppSettings& settings) {
    ASSERT_TRUE(test::waitUntil([&] { return settings.isSessionLoaded(); }));
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }

  // Every file under the home folder (settings, data, the keyring's own files).
  static void expectNoFileContains(const QByteArray& secret) {
    QDirIterator files(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
      QFile file(files.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      ++scanned;
      EXPECT_FALSE(file.readAll().contains(secret)) << file.fileName().toStdString();
    }
    EXPECT_GT(scanned, 0);
  }

  // The token's secret as the keyring itself holds it, not what this process keeps.
  static QString keyringSecret() {
    GList* items = test::searchTokenItems(SECRET_SEARCH_LOAD_SECRETS);
    QString secret;
    if (items) {
      if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data))) {
        secret = QString::fromUtf8(secret_value_get_text(value));
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return secret;
  }

  test::LogCapture log;
};

TEST_F(KeyringTest, ItemsLiveInTheSecretServiceByStore) {
  const QByteArray binary("\xff\x00token", 7);
  ASSERT_TRUE(keychain().add(kService, kAccount, binary, Store::Current));
  ASSERT_TRUE(keychain().add(kService, kAccount, "older", Store::Legacy));
  EXPECT_EQ(keychain().find(kService, kAccount, Store::Current), binary);
  EXPECT_EQ(keychain().find(kService, kAccount, Store::Legacy), QByteArray("older"));
  EXPECT_FALSE(keychain().find(kService, "other", Store::Current));

  keychain().remove(kService, kAccount, Store::Current);
  EXPECT_FALSE(keychain().find(kService, kAccount, Store::Current));
  EXPECT_EQ(keychain().find(kService, kAccount, Store::Legacy), QByteArray("older"))
      << "the stores never share items";
}

TEST_F(KeyringTest, TheTokenMovesIntoTheKeyringAndNeverRestsInAFile) {
  suite()->setString("authToken", "plain-token-4711");
  {
    AppSettings settings;
    settle(settings);
    EXPECT_EQ(settings.authToken(), "plain-token-4711");
  }
  EXPECT_FALSE(suite()->contains("authToken"));
  EXPECT_EQ(keychain().find(kService, kAccount, Store::Current), QByteArray("plain-token-4711"));

  keychain().add(kService, kAccount, "legacy-token-0815", Store::Legacy);
  keychain().remove(kService, kAccount, Store::Current);
  {
    AppSettings settings;
    settle(settings);
    EXPECT_EQ(settings.authToken(), "legacy-token-0815");
    settings.setAuthToken("fresh-token-2024");
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }
  EXPECT_FALSE(keychain().find(kService, kAccount, Store::Legacy));
  {
    AppSettings next;
    settle(next);
    EXPECT_EQ(next.authToken(), "fresh-token-2024");
  }
  for (const char* token : {"plain-token-4711", "legacy-token-0815", "fresh-token-2024"}) {
    expectNoFileContains(token);
  }

  {
    AppSettings settings;
    settle(settings);
    settings.clearSession();
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }
  EXPECT_FALSE(keychain().find(kService, kAccount, Store::Current));
  AppSettings next;
  settle(next);
  EXPECT_FALSE(next.isLoggedIn());
}

// What one run of the application stores, the next run reads.
TEST_F(KeyringTest, SettingsWrittenByOneRunAreReadByTheNext) {
  {
    AppSettings settings;
    settings.setActivateHotkey({49, 0x100000});
    settings.setWritingStyleKey("formal");
    settings.setUsername("张三");
  }
  suite()->setString("authToken", "run-token-9999");

  // Each run reports its settings as it starts, then ends at the end of the session.
  const auto runTolvane = [] {
    test::AppProcess tolvane(QStringLiteral(TOLVANE_EXECUTABLE));
    tolvane.process().setProcessEnvironment([] {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "offscreen");
      return env;
    }());
    tolvane.start();
    EXPECT_TRUE(tolvane.waitForOutput("已登录:"));  // once the keyring answered
    EXPECT_TRUE(tolvane.terminate());
    return tolvane.output();
  };
  const QString first = runTolvane();
  EXPECT_TRUE(first.contains("听写快捷键: ⌘Space")) << first.toStdString();
  EXPECT_TRUE(first.contains("写作风格: formal"));
  EXPECT_TRUE(first.split('\n').contains("[Tolvane] ℹ️ 已登录: 是")) << first.toStdString();
  EXPECT_FALSE(suite()->contains("authToken")) << "the first run moved the token";

  const QString second = runTolvane();
  EXPECT_TRUE(second.split('\n').contains("[Tolvane] ℹ️ 已登录: 是"))
      << second.toStdString();
  EXPECT_FALSE((first + second).contains("run-token-9999")) << "the token is never logged";
  EXPECT_FALSE((first + second).contains("张三")) << "nor the account's user name";
  expectNoFileContains("run-token-9999");
}

// The keyring stops answering for a while (its process stopped, as a busy or hung service is) and
// then answers again: the calls meanwhile fail, and the keyring is used again from the next call
// on. A token saved while it did not answer is handed to it at the quit.
TEST_F(KeyringTest, AKeyringThatAnswersAgainIsUsedAgain) {
  const qint64 pid = test::KeyringDaemon::servicePid();
  ASSERT_GT(pid, 0);
  // A stopped keyring leaves each call waiting for the bus's time-out: two seconds here for the
  // calls on the service object (a new item waits for the bus's own 25 s).
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_TRUE(service);
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), 2000);
  struct Continue {
    qint64 pid;
    ~Continue() { ::kill(pid_t(pid), SIGCONT); }
  };
  struct Case {
    const char* name;
    bool signInWhileStopped;
  };
  for (const Case& c : {Case{"a sign-in once it answers again", false},
                        Case{"a sign-in while it does not answer", true}}) {
    SCOPED_TRACE(c.name);
    const QString token = c.signInWhileStopped ? "tok-meanwhile" : "tok-after";
    {
      AppSettings settings;
      {
        const Continue stopped{pid};
        ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
        ASSERT_TRUE(test::waitUntil([&] { return settings.isSessionLoaded(); }));
        if (c.signInWhileStopped) {
          settings.setAuthToken(token);
          ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(120)));
        }
      }
      if (c.signInWhileStopped) {
        AppSettings::finishKeychain();
        ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
      } else {
        settings.setAuthToken(token);
        ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
      }
    }
    EXPECT_EQ(keyringSecret().toStdString(), token.toStdString());
    EXPECT_EQ(log.linesStartingWith("[Tolvane] ⚠️ 无法访问系统密钥环").size(), 1)
        << log.lines().join('\n').toStdString();
    log.clear();
  }
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), -1);
  g_object_unref(service);
}

}  // namespace
