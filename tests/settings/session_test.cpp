#include <QSignalSpy>

#include "settings/notifications.h"
#include "settings_fixture.h"

using namespace tolvane;
using test::SettingsTest;

namespace {

using SessionTest = SettingsTest;
using Store = Keychain::Store;

const QString kService = "cn.orvik.tolvane";
const QString kAccount = "authToken";

TEST_F(SessionTest, APlainTextTokenMovesIntoTheKeychain) {
  suite()->setString("authToken", "tok-1");
  AppSettings settings;
  EXPECT_EQ(settings.authToken(), "tok-1");
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-1"));
  EXPECT_FALSE(suite()->contains("authToken"));
}

TEST_F(SessionTest, ALegacyKeychainTokenMovesToTheCurrentKeychain) {
  keychain.MemoryKeychain::add(kService, kAccount, "tok-legacy", Store::Legacy);
  AppSettings settings;
  EXPECT_EQ(settings.authToken(), "tok-legacy");
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-legacy"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy));
}

TEST_F(SessionTest, TheKeychainTokenWinsAndThePlainTextKeyIsRemovedAnyway) {
  keychain.MemoryKeychain::add(kService, kAccount, "tok-keychain", Store::Current);
  suite()->setString("authToken", "tok-plain");
  AppSettings settings;
  EXPECT_EQ(settings.authToken(), "tok-keychain");
  EXPECT_FALSE(suite()->contains("authToken"));
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-keychain"));
}

TEST_F(SessionTest, AnEmptyPlainTextKeyIsRemovedAndLeavesTheUserSignedOut) {
  suite()->setString("authToken", "");
  AppSettings settings;
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_FALSE(suite()->contains("authToken"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
}

TEST_F(SessionTest, AKeychainItemThatIsNotUtf8ReadsAsAbsent) {
  keychain.MemoryKeychain::add(kService, kAccount, QByteArray("\xff\xfe"), Store::Current);
  keychain.MemoryKeychain::add(kService, kAccount, "tok-legacy", Store::Legacy);
  suite()->setString("authToken", "tok-plain");
  AppSettings settings;
  EXPECT_EQ(settings.authToken(), "tok-plain") << "no legacy lookup after a current item";
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-plain"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy)) << "saving deletes in both";
}

TEST_F(SessionTest, AStoredTokenHoldingControlCharactersIsNotLoaded) {
  // It would become extra request headers.
  const QByteArray token = "tok\r\nX-Injected: yes";
  keychain.MemoryKeychain::add(kService, kAccount, token, Store::Current);
  {
    test::LogCapture log;
    AppSettings settings;
    EXPECT_FALSE(settings.isLoggedIn());
    EXPECT_EQ(settings.authToken(), "");
    EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ⚠️ "
                                       "已保存的登录凭据含有控制字符，已忽略，请重新登录"});
  }
  keychain.MemoryKeychain::remove(kService, kAccount, Store::Current);
  suite()->setString("authToken", QString::fromUtf8(token));
  AppSettings settings;
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current)) << "not moved to the keychain";
  EXPECT_FALSE(suite()->contains("authToken")) << "and not left in plain text either";
}

TEST_F(SessionTest, SignedInMeansATokenBeyondSpacesAndTabs) {
  struct Case {
    const char* token;
    bool signedIn;
  };
  const Case cases[] = {
      {"", false},
      {" ", false},
      {" \t ", false},
      {"\u3000", false},
      {"\u00a0\u2003", false},  // ideographic, no-break and em spaces
      {"\n", true},
      {"\r\n", true},
      {" abc ", true},
  };
  AppSettings settings;
  for (const auto& c : cases) {
    settings.setAuthToken(QString::fromUtf8(c.token));
    EXPECT_EQ(settings.isLoggedIn(), c.signedIn) << QString::fromUtf8(c.token).toUcs4().size();
  }
}

TEST_F(SessionTest, AssigningTheTokenAlwaysDeletesThenAdds) {
  AppSettings settings;
  suite()->setString("authToken", "stray");
  keychain.calls.clear();
  settings.setAuthToken("tok");
  settings.setAuthToken("tok");
  const QStringList saveOnce = {"remove cn.orvik.tolvane authToken current",
                                "remove cn.orvik.tolvane authToken legacy",
                                "add cn.orvik.tolvane authToken current"};
  EXPECT_EQ(keychain.calls, saveOnce + saveOnce);
  EXPECT_FALSE(suite()->contains("authToken"));

  keychain.calls.clear();
  settings.setAuthToken("");
  EXPECT_EQ(keychain.calls, saveOnce.mid(0, 2));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
}

TEST_F(SessionTest, ClearSessionEmptiesTheSessionAndAnnouncesIt) {
  AppSettings settings;
  settings.setAuthToken("tok");
  settings.setUserId("u1");
  settings.setUsername("name");
  keychain.MemoryKeychain::add(kService, kAccount, "old", Store::Legacy);
  const int authChanged = countPosts(Notifications::authChanged);

  settings.clearSession();
  EXPECT_EQ(settings.authToken(), "");
  EXPECT_EQ(settings.userId(), "");
  EXPECT_EQ(settings.username(), "");
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy));
  EXPECT_EQ(suite()->string("userId"), "");
  EXPECT_EQ(suite()->string("username"), "");
  EXPECT_EQ(posts(authChanged), 1);

  settings.clearSession();  // already signed out: still announced
  EXPECT_EQ(posts(authChanged), 2);
  EXPECT_FALSE(AppSettings().isLoggedIn());
}

TEST_F(SessionTest, SigningInAnnouncesNothing) {
  const int authChanged = countPosts(Notifications::authChanged);
  AppSettings settings;
  settings.setAuthToken("tok");
  settings.setUserId("u1");
  settings.setUsername("name");
  EXPECT_EQ(posts(authChanged), 0);
}

}  // namespace
