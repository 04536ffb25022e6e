/*
 * Tests how AppSettings keeps the auth token in the keychain instead of the defaults store.
 * Loading moves a plain-text token, or a legacy keychain item, into the current keychain store and
 * rejects tokens with control characters. The tests also check what counts as signed in, the exact
 * keychain calls each save makes, and clearSession. Later tests install AskingKeychain, whose
 * calls block until answer(), to show that keychain work does not hold up the store. Those tests
 * also show that a sign-in made while the keychain waits wins, and what finishKeychain logs at
 * quit. settle() and waitForKeychain let background work finish before the checks.
 */
#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "settings/notifications.h"
#include "settings_fixture.h"

using namespace tolvane;
using test::SettingsTest;
using test::waitUntil;

namespace {

using SessionTest = SettingsTest;
using Store = Keychain::Store;

// These are the service and account that the token item is kept under in both stores.
const QString kService = "cn.orvik.tolvane";
const QString kAccount = "authToken";

TEST_F(SessionTest, APlainTextTokenMovesIntoTheKeychain) {
  // A plain-text token is loaded, added to the current store, and then removed from the defaults.
  suite()->setString("authToken", "tok-1");
  AppSettings settings;
  settle(settings);
  EXPECT_EQ(settings.authToken(), "tok-1");
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-1"));
  EXPECT_FALSE(suite()->contains("authToken"));
}

TEST_F(SessionTest, ALegacyKeychainTokenMovesToTheCurrentKeychain) {
  // A legacy item is copied into the current store and then deleted from the legacy store.
  keychain.MemoryKeychain::add(kService, kAccount, "tok-legacy", Store::Legacy);
  AppSettings settings;
  settle(settings);
  EXPECT_EQ(settings.authToken(), "tok-legacy");
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-legacy"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy));
}

TEST_F(SessionTest, TheKeychainTokenWinsAndThePlainTextKeyIsRemovedAnyway) {
  // A current item takes precedence over a plain-text token. The plain-text key is removed anyway,
  // and the keychain item stays as it was.
  keychain.MemoryKeychain::add(kService, kAccount, "tok-keychain", Store::Current);
  suite()->setString("authToken", "tok-plain");
  AppSettings settings;
  settle(settings);
  EXPECT_EQ(settings.authToken(), "tok-keychain");
  EXPECT_FALSE(suite()->contains("authToken"));
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-keychain"));
}

TEST_F(SessionTest, AnEmptyPlainTextKeyIsRemovedAndLeavesTheUserSignedOut) {
  suite()->setString("authToken", "");
  AppSettings settings;
  settle(settings);
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_FALSE(suite()->contains("authToken"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
}

// A current item that is not valid UTF-8 counts as absent, so the plain-text token is used.
// Because a current item existed, the legacy item is never consulted, and it is removed only by
// the save that follows.
TEST_F(SessionTest, AKeychainItemThatIsNotUtf8ReadsAsAbsent) {
  keychain.MemoryKeychain::add(kService, kAccount, QByteArray("\xff\xfe"), Store::Current);
  keychain.MemoryKeychain::add(kService, kAccount, "tok-legacy", Store::Legacy);
  suite()->setString("authToken", "tok-plain");
  AppSettings settings;
  settle(settings);
  EXPECT_EQ(settings.authToken(), "tok-plain") << "no legacy lookup after a current item";
  EXPECT_EQ(keychain.find(kService, kAccount, Store::Current), QByteArray("tok-plain"));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy)) << "saving deletes in both";
}

TEST_F(SessionTest, AStoredTokenHoldingControlCharactersIsNotLoaded) {
  // It would become extra request headers.
  const QByteArray token = "tok\r\nX-Injected: yes";
  // Stored CR LF makes the token be ignored, with one warning logged.
  keychain.MemoryKeychain::add(kService, kAccount, token, Store::Current);
  {
    test::LogCapture log;
    AppSettings settings;
    settle(settings);
    EXPECT_FALSE(settings.isLoggedIn());
    EXPECT_EQ(settings.authToken(), "");
    EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ⚠️ "
                                       "已保存的登录凭据含有控制字符，已忽略，请重新登录"});
  }
  keychain.MemoryKeychain::remove(kService, kAccount, Store::Current);
  // The same token in plain text is neither moved into the keychain nor kept in the file.
  suite()->setString("authToken", QString::fromUtf8(token));
  AppSettings settings;
  settle(settings);
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current)) << "not moved to the keychain";
  EXPECT_FALSE(suite()->contains("authToken")) << "and not left in plain text either";
}

TEST_F(SessionTest, SignedInMeansATokenBeyondSpacesAndTabs) {
  struct Case {
    const char* token;
    bool signedIn;
  };
  // Spaces, tabs, the ideographic space, the no-break space and the em space do not count as a
  // token. Line breaks do count. The failure message gives the number of code points.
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

// Each save removes the current item, then the legacy item, then adds the current item. A repeated
// token repeats all three calls, and the stray plain-text key is also removed. An empty token
// makes only the two removes.
TEST_F(SessionTest, AssigningTheTokenAlwaysDeletesThenAdds) {
  AppSettings settings;
  settle(settings);
  suite()->setString("authToken", "stray");
  keychain.calls.clear();
  settings.setAuthToken("tok");
  settings.setAuthToken("tok");
  // waitForKeychain blocks, for at most the given time, until the queued keychain work is done. It
  // returns true on success.
  ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  const QStringList saveOnce = {"remove cn.orvik.tolvane authToken current",
                                "remove cn.orvik.tolvane authToken legacy",
                                "add cn.orvik.tolvane authToken current"};
  EXPECT_EQ(keychain.calls, saveOnce + saveOnce);
  EXPECT_FALSE(suite()->contains("authToken"));

  keychain.calls.clear();
  settings.setAuthToken("");
  ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  EXPECT_EQ(keychain.calls, saveOnce.mid(0, 2));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
}

// clearSession empties the token, id and name, and removes the token item from both stores. It
// posts authChanged once per call, even when already signed out.
TEST_F(SessionTest, ClearSessionEmptiesTheSessionAndAnnouncesIt) {
  AppSettings settings;
  settle(settings);
  settings.setAuthToken("tok");
  settings.setUserId("u1");
  settings.setUsername("name");
  keychain.MemoryKeychain::add(kService, kAccount, "old", Store::Legacy);
  const int authChanged = countPosts(Notifications::authChanged);

  settings.clearSession();
  EXPECT_EQ(settings.authToken(), "");
  EXPECT_EQ(settings.userId(), "");
  EXPECT_EQ(settings.username(), "");
  ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Current));
  EXPECT_FALSE(keychain.find(kService, kAccount, Store::Legacy));
  EXPECT_EQ(suite()->string("userId"), "");
  EXPECT_EQ(suite()->string("username"), "");
  EXPECT_EQ(posts(authChanged), 1);

  settings.clearSession();  // already signed out: still announced
  EXPECT_EQ(posts(authChanged), 2);
  AppSettings next;
  settle(next);
  EXPECT_FALSE(next.isLoggedIn());
}

// Signing in through the setters posts no authChanged notification.
TEST_F(SessionTest, SigningInAnnouncesNothing) {
  const int authChanged = countPosts(Notifications::authChanged);
  AppSettings settings;
  settings.setAuthToken("tok");
  settings.setUserId("u1");
  settings.setUsername("name");
  EXPECT_EQ(posts(authChanged), 0);
}

// A keychain whose reads and writes wait, as a keyring asking for its password does, until the
// test lets them through.
class AskingKeychain : public test::RecordingKeychain {
 public:
  // Blocks until answered, then acts on saves. A declined save reports refused. An unanswered save
  // reports unreachable and marks the secret as kept only in memory. A taken save goes to the
  // recording store.
  bool add(const QString& service, const QString& account, const QByteArray& secret, Store store,
           Reach* reach) override {
    waitForAnswer();
    if (saves == Saves::declined || saves == Saves::unanswered) {
      if (reach) *reach = saves == Saves::declined ? Reach::refused : Reach::unreachable;
      keptUnsaved_ = saves == Saves::unanswered;
      return false;
    }
    keptUnsaved_ = false;
    return RecordingKeychain::add(service, account, secret, store, reach);
  }
  // Set by the keychain's calling thread and read from another, hence the atomic.
  bool keepsUnsavedSecrets() override { return keptUnsaved_; }
  std::optional<QByteArray> find(const QString& service, const QString& account, Store store,
                                 Reach* reach) override {
    // When searchesAnswerAtOnce is set, lookups skip the wait, so loading finishes and only saves
    // block.
    if (!searchesAnswerAtOnce) waitForAnswer();
    // With declineUnlock set, an existing item reports locked and gives nothing, while an absent
    // item is looked up as usual.
    if (declineUnlock && MemoryKeychain::find(service, account, store)) {
      if (reach) *reach = Reach::locked;
      return std::nullopt;
    }
    return MemoryKeychain::find(service, account, store, reach);
  }
  void answer() {
    std::lock_guard lock(mutex_);
    // answering_ is never reset, so one answer releases the current wait and every later one.
    answering_ = true;
    changed_.notify_all();
  }
  // Lets a test poll until a background call is actually blocked.
  bool isWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

  bool declineUnlock = false;  // the person cancels the prompt
  bool searchesAnswerAtOnce = false;
  // A save, once answered: taken; refused (the person declined to make the keyring); or kept in
  // memory only, as when no keychain answers.
  enum class Saves { taken, declined, unanswered } saves = Saves::taken;

 private:
  void waitForAnswer() {
    std::unique_lock lock(mutex_);
    // Counted as waiting, under the mutex, for the whole time the call is blocked.
    ++waiting_;
    changed_.wait(lock, [this] { return answering_; });
    --waiting_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool answering_ = false;
  std::atomic<bool> keptUnsaved_{false};
};

// Each case with a keychain of its own, made before the stores that use it.
class KeychainWaitTest : public SessionTest {
 protected:
  struct Installed {
    AskingKeychain keychain;
    // The shared keychain is replaced for the lifetime of this object.
    Installed() { Keychain::setShared(&keychain); }
    ~Installed() {
      // Answering frees any blocked call, and waitForKeychain then lets queued work end before the
      // keychain is destroyed.
      keychain.answer();
      AppSettings::waitForKeychain(std::chrono::seconds(60));
    }
  };
  // Points the shared keychain back at the fixture's own keychain.
  ~KeychainWaitTest() override { Keychain::setShared(&keychain); }
};

// The stored session is taken when the keychain answers; one begun before (a sign-in while the
// keyring still asks) is newer, takes effect at once, and is what the keychain keeps.
TEST_F(KeychainWaitTest, TheSessionIsTakenWhenTheKeychainAnswersUnlessASignInCameFirst) {
  for (const bool signInFirst : {false, true}) {
    SCOPED_TRACE(signInFirst ? "signed in while the keyring asked" : "nothing meanwhile");
    Installed installed;
    AskingKeychain& asking = installed.keychain;
    asking.MemoryKeychain::add(kService, kAccount, "tok-stored", Store::Current);
    const int authChanged = countPosts(Notifications::authChanged);
    {
      AppSettings settings;
      // Construction starts the load, and the keychain blocking shows that the session is not yet
      // taken.
      ASSERT_TRUE(waitUntil([&] { return asking.isWaiting(); }));
      EXPECT_FALSE(settings.isLoggedIn());
      if (signInFirst) {
        settings.setAuthToken("tok-new");
        EXPECT_EQ(settings.authToken(), "tok-new") << "at once, while the keyring asks";
      }
      asking.answer();
      ASSERT_TRUE(waitUntil([&] { return settings.isSessionLoaded(); }));
      EXPECT_EQ(settings.authToken(), signInFirst ? "tok-new" : "tok-stored");
      // authChanged is posted only when the stored token is taken, not when a newer sign-in wins.
      EXPECT_EQ(posts(authChanged), signInFirst ? 0 : 1) << "the account page takes the session";
    }
    // After the store is gone, the keychain holds whichever token won.
    EXPECT_EQ(asking.MemoryKeychain::find(kService, kAccount, Store::Current),
              QByteArray(signInFirst ? "tok-new" : "tok-stored"));
  }
}

// A keyring left locked at start: the log says why the stored session is not taken, and the item
// stays. A token an older version left in the settings file signs in for this run and stays in
// the file; the keyring is not asked a second time to take it.
TEST_F(KeychainWaitTest, AKeyringLeftLockedKeepsTheItemAndSaysWhy) {
  for (const bool plainToken : {false, true}) {
    SCOPED_TRACE(plainToken ? "a token in the settings file" : "none");
    Installed installed;
    AskingKeychain& asking = installed.keychain;
    asking.MemoryKeychain::add(kService, kAccount, "tok-stored", Store::Current);
    asking.declineUnlock = true;
    // Answering before construction means nothing blocks, so only declineUnlock shapes the
    // outcome.
    asking.answer();
    if (plainToken) suite()->setString("authToken", "tok-plain");
    test::LogCapture log;
    AppSettings settings;
    settle(settings);
    EXPECT_EQ(settings.authToken(), plainToken ? "tok-plain" : "");
    EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ⚠️ "
                                       "系统密钥环已锁定，无法读取已保存的登录信息"});
    // No add or remove call is recorded, so the locked item is never overwritten or deleted.
    EXPECT_TRUE(asking.calls.isEmpty()) << asking.calls.join(", ").toStdString();
    EXPECT_EQ(asking.MemoryKeychain::find(kService, kAccount, Store::Current),
              QByteArray("tok-stored"));
    EXPECT_EQ(suite()->string("authToken"),
              plainToken ? std::optional<QString>("tok-plain") : std::nullopt);
  }
}

// At the quit, a save the keyring still holds (a prompt on screen) is left waiting, never
// withdrawn. The sign-in is said to be lost only when the next start will not find it: a token
// the keyring did not take is lost, one that stays in the settings file is not, and after a
// sign-out there is nothing to lose.
TEST_F(KeychainWaitTest, TheQuitSaysASignInIsLostOnlyWhenTheNextStartWillNotFindIt) {
  using Saves = AskingKeychain::Saves;
  enum class Session { signIn, signInThenOut, settingsFile };
  struct Case {
    const char* name;
    Session session;
    bool answered;  // the keyring answered the save before the quit
    Saves saves;
    bool lost;
  };
  // The expected keychain item exists only if the save was answered and taken and no sign-out
  // followed. The plain-text key stays only for a file token that the keyring did not take.
  for (const Case& c : {
           Case{"signed in, the keyring took it", Session::signIn, true, Saves::taken, false},
           Case{"signed in, the keyring still asks", Session::signIn, false, Saves::taken, true},
           Case{"signed in, a new keyring declined", Session::signIn, true, Saves::declined, true},
           Case{"signed in, no keyring answered", Session::signIn, true, Saves::unanswered, true},
           Case{"signed out while the keyring asks", Session::signInThenOut, false, Saves::taken,
                false},
           Case{"a token in the settings file, the keyring still asks", Session::settingsFile,
                false, Saves::taken, false},
           Case{"a token in the settings file, a new keyring declined", Session::settingsFile, true,
                Saves::declined, false},
           Case{"a token in the settings file, no keyring answered", Session::settingsFile, true,
                Saves::unanswered, false},
       }) {
    SCOPED_TRACE(c.name);
    Installed installed;
    AskingKeychain& asking = installed.keychain;
    // Lookups answer at once so the load completes, while each case decides whether the save
    // blocks.
    asking.searchesAnswerAtOnce = true;
    asking.saves = c.saves;
    suite()->remove("authToken");
    if (c.session == Session::settingsFile) suite()->setString("authToken", "tok-plain");
    AppSettings settings;
    ASSERT_TRUE(waitUntil([&] { return settings.isSessionLoaded(); }));
    // Answering before the sign-in lets its save complete, and leaving it unanswered keeps the
    // save blocked at quit.
    if (c.answered) asking.answer();
    if (c.session != Session::settingsFile) settings.setAuthToken("tok-new");
    if (c.session == Session::signInThenOut) settings.setAuthToken("");
    if (c.answered) {
      ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
    } else {
      ASSERT_TRUE(waitUntil([&] { return asking.isWaiting(); }));
    }
    test::LogCapture log;
    // At quit, the "lost" line is logged only as the case's lost field says, and the blocked call
    // is left running.
    AppSettings::finishKeychain();
    EXPECT_EQ(log.lines().contains(
                  "[Tolvane] ⚠️ "
                  "系统密钥环未在退出前完成保存，本次登录未能保存，下次启动需要重新登录"),
              c.lost)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(asking.MemoryKeychain::find(kService, kAccount, Store::Current).has_value(),
              c.answered && c.saves == Saves::taken && c.session != Session::signInThenOut);
    EXPECT_EQ(asking.isWaiting(), !c.answered) << "the waiting call is not ended";
    EXPECT_EQ(suite()->string("authToken").has_value(),
              c.session == Session::settingsFile && !(c.answered && c.saves == Saves::taken));
    // Releasing the save lets the store's pending work finish before Installed is destroyed.
    asking.answer();  // the person answers after all: the store goes once it has taken it
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }
}

}  // namespace
