// Runs on a private desktop (tests/support/with-desktop): the real application program beside a
// gnome-keyring that asks the person on the test's X server, as a keyring does whose login
// keyring is locked (after an automatic login) or not yet made.

// GLib's headers use "signals" as a name, which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/app_process.h"
#include "support/fake_cloud_server.h"
#include "support/keyring_daemon.h"
#include "support/tiny_model.h"
#include "support/token_items.h"
#include "support/wait.h"
#include "support/xtest_keyboard.h"  // Xlib: last

#include <X11/Xutil.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

const QString kReady = "[Tolvane] 🚀";
const QString kFarewell = "[Tolvane] 👋 Tolvane已退出";
const QString kLocked =
    "[Tolvane] ⚠️ 系统密钥环已锁定，无法读取已保存的登录信息";
const QString kNotSaved =
    "[Tolvane] ⚠️ "
    "系统密钥环未在退出前完成保存，本次登录未能保存，下次启动需要重新登录";
const QString kLockedSave =
    "[Tolvane] ⚠️ 系统密钥环已锁定，登录信息未能保存到密钥环";
const QString kNotCreated =
    "[Tolvane] ⚠️ "
    "系统密钥环未创建（创建已取消），登录信息未能保存到密钥环";
const QString kUnreachable = "[Tolvane] ⚠️ 无法访问系统密钥环";
const QString kToken = "tok-keyring-4711";
const QString kPlainToken = "tok-plain-0815";

QStringList lines(const QString& output) {
  QStringList result = output.split('\n');
  result.removeAll(QString());
  return result;
}

class KeyringPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME"}) {
      ASSERT_FALSE(qEnvironmentVariableIsEmpty(name)) << name << ": run under with-desktop";
    }
    ASSERT_TRUE(keyboard.openKeyboard());
    // The prompter's windows come and go while they are looked at: a request about one that is
    // gone fails quietly instead of ending the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(installTinyModel());
    // No settings window of a first launch: the prompt is the only window that takes keys.
    const auto suite = UserDefaults::suite(AppSettings::suiteName);
    suite->setBool("hasLaunchedBefore", true);
    suite->remove("authToken");
  }
  void TearDown() override { keyboard.closeKeyboard(); }

  // A keyring of its own for each case, with no keyring file left by an earlier one.
  std::unique_ptr<KeyringDaemon> startKeyring(KeyringDaemon::Kind kind) {
    QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/keyrings").removeRecursively();
    secret_service_disconnect();  // this process's connection to the one before
    auto keyring = std::make_unique<KeyringDaemon>();
    if (!keyring->start(kind)) return nullptr;
    return keyring;
  }

  // Stores the token as an earlier run did, then locks every keyring.
  static void storeTokenAndLock() {
    ASSERT_TRUE(Keychain::shared().add(AppSettings::keychainService, AppSettings::tokenAccount,
                                       kToken.toUtf8(), Keychain::Store::Current));
    lockKeyrings();
  }
  // Locks every keyring, as a login without the keyring's password leaves it.
  static void lockKeyrings() {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    EXPECT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0)
        << (error ? error->message : "");
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
  }

  // The token's items in the keyring, locked or not; never asks to unlock.
  static int tokenItems() {
    GList* items = searchTokenItems(SECRET_SEARCH_ALL);
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
  }

  // The token under the settings key "authToken" as the file on the disk holds it.
  static std::optional<QString> plainToken() {
    QFile file(UserDefaults::suite(AppSettings::suiteName)->filePath());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value("authToken");
    if (!value.isString()) return std::nullopt;
    return value.toString();
  }

  static std::unique_ptr<AppProcess> startTolvane(
      const QString& cloud = QStringLiteral("http://127.0.0.1:9")) {  // nothing answers there
    auto app = std::make_unique<AppProcess>(QStringLiteral(TOLVANE_EXECUTABLE));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TOLVANE_API_BASE_URL", cloud);
    app->process().setProcessEnvironment(environment);
    app->start();
    return app;
  }

  // The keyring's prompt on screen (a viewable window of the prompter), or None.
  Window prompt() {
    Display* display = keyboard.userDisplay();
    std::function<Window(Window)> search = [&](Window window) -> Window {
      XClassHint hint = {};
      if (XGetClassHint(display, window, &hint)) {
        const bool prompter = hint.res_class && QByteArray(hint.res_class) == "Gcr-prompter";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        XWindowAttributes attributes = {};
        if (prompter && XGetWindowAttributes(display, window, &attributes) &&
            attributes.map_state == IsViewable) {
          return window;
        }
      }
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
      Window found = None;
      for (unsigned i = 0; i < count && found == None; ++i) found = search(children[i]);
      if (children) XFree(children);
      return found;
    };
    return search(DefaultRootWindow(display));
  }

  // Gives the prompt the keyboard focus, as a click on it would.
  bool focusPrompt(Window window) {
    Display* display = keyboard.userDisplay();
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager obeys
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    return waitUntil(
        [&] {
          Window focus = None;
          int revert = 0;
          XGetInputFocus(display, &focus, &revert);
          // The focus is on the prompt or on a window of its own inside it.
          for (Window at = focus; at != None && at != PointerRoot;) {
            if (at == window) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, at, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (parent == root) {
              // A top-level window of the prompter beside the prompt (its focus window).
              XClassHint hint = {};
              bool prompter = false;
              if (XGetClassHint(display, at, &hint)) {
                prompter = hint.res_class && QByteArray(hint.res_class) == "Gcr-prompter";
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
              }
              return prompter;
            }
            at = parent;
          }
          return false;
        },
        20s);
  }

  void typeIntoPrompt(const char* text) {
    static const unsigned letters[] = {
        KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    for (const char* at = text; *at; ++at) {
      ASSERT_TRUE(*at >= 'a' && *at <= 'z');
      keyboard.tap(letters[*at - 'a']);
    }
  }

  // What a screen reader does in the application's windows (tests/support/atspi_tree.py).
  static bool accessibility(AppProcess& app, const QStringList& arguments) {
    return QProcess::execute(
               QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(TOLVANE_SOURCE_DIR "/tests/support/atspi_tree.py"),
                           arguments.first(), QString::number(app.process().processId())} +
                   arguments.mid(1)) == 0;
  }

  // A second launch while the keyring asks: the running one answers it from its main loop.
  static void expectTheRunningOneAnswers() {
    AppProcess second(QStringLiteral(TOLVANE_EXECUTABLE));
    second.start();
    ASSERT_TRUE(second.waitForFinished(60s));
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains("没有回应")) << second.output().toStdString();
  }

  // SIGTERM, maybe while the prompt is still open: the quit never waits for the person (no one
  // answers the prompt here; a quit that waited for it would never end), the farewell is the last
  // line and nothing critical was said before it, and the keyring, still asking or not, runs on
  // and answers. The bound only keeps a fault from hanging the test.
  void expectQuitLeavesTheKeyringRunning(AppProcess& app, KeyringDaemon* keyring,
                                         const QStringList& before = {}) {
    const bool asking = prompt() != None;
    QElapsedTimer quit;
    quit.start();
    EXPECT_TRUE(app.terminate(20s)) << app.output().toStdString();
    std::printf("[   QUIT   ] %lld ms%s\n", static_cast<long long>(quit.elapsed()),
                asking ? ", the keyring asking" : "");
    const QStringList said = lines(app.output());
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.last(), kFarewell) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains("CRITICAL")) << app.output().toStdString();
    for (const QString& line : before) {
      const qsizetype at = said.indexOf(line);
      EXPECT_TRUE(at >= 0 && at < said.size() - 1) << line.toStdString() << "\n"
                                                   << app.output().toStdString();
    }
    if (keyring) {
      EXPECT_TRUE(keyring->answers()) << keyring->said().toStdString();
    }
  }

  XTestKeyboard keyboard;
};

// Signed in earlier, the login keyring locked: Tolvane starts and answers while the keyring asks
// to be unlocked; then the person quits, declines, or unlocks.
TEST_F(KeyringPromptTest, ALockedKeyringAsksWhileTolvaneRunsAndTheAnswerDecidesTheSession) {
  enum class Then { quit, decline, unlock };
  struct Case {
    const char* name;
    Then then;
  };
  for (const Case& c :
       {Case{"quit while it asks", Then::quit}, Case{"the person declines", Then::decline},
        Case{"the person unlocks", Then::unlock}}) {
    SCOPED_TRACE(c.name);
    const auto keyring = startKeyring(KeyringDaemon::Kind::asking);
    ASSERT_TRUE(keyring);
    storeTokenAndLock();
    ASSERT_EQ(tokenItems(), 1);

    const auto app = startTolvane();
    ASSERT_TRUE(app->waitForOutput(kReady)) << app->output().toStdString();
    Window window = None;
    ASSERT_TRUE(waitUntil([&] { return (window = prompt()) != None; }, 30s))
        << app->output().toStdString();
    expectTheRunningOneAnswers();
    EXPECT_NE(prompt(), None) << "the prompt is still open";
    EXPECT_FALSE(app->output().contains("已登录")) << "nothing is known of the session yet";

    switch (c.then) {
      case Then::quit:
        expectQuitLeavesTheKeyringRunning(*app, keyring.get());
        EXPECT_FALSE(app->output().contains("已登录: 是"));
        // The unlock was left to the keyring, not withdrawn: its prompt, answered later, ends
        // as any other, and the keyring goes on.
        ASSERT_NE(window = prompt(), None);
        ASSERT_TRUE(focusPrompt(window));
        keyboard.tap(KEY_ESC);
        EXPECT_TRUE(waitUntil([&] { return prompt() == None; }, 30s));
        EXPECT_TRUE(keyring->answers()) << keyring->said().toStdString();
        break;
      case Then::decline:
        ASSERT_TRUE(focusPrompt(window));
        keyboard.tap(KEY_ESC);
        ASSERT_TRUE(app->waitForOutput("已登录: 否")) << app->output().toStdString();
        EXPECT_TRUE(lines(app->output()).contains(kLocked)) << app->output().toStdString();
        EXPECT_EQ(tokenItems(), 1) << "the token stays in the keyring";
        expectQuitLeavesTheKeyringRunning(*app, keyring.get());
        break;
      case Then::unlock:
        ASSERT_TRUE(focusPrompt(window));
        typeIntoPrompt(KeyringDaemon::password);
        keyboard.tap(KEY_ENTER);
        ASSERT_TRUE(app->waitForOutput("已登录: 是")) << app->output().toStdString();
        EXPECT_FALSE(app->output().contains(kLocked));
        expectQuitLeavesTheKeyringRunning(*app, keyring.get());
        break;
    }
    EXPECT_FALSE(app->output().contains(kToken)) << "the token is never logged";
  }
}

// A token an older version left in the settings file signs the person in at once, and stays in
// the file until the keyring holds it: not when there is no keyring, when the person declines to
// make or to unlock it, or when Tolvane quits while the keyring asks. The keyring asks once at
// most, a keyring that answered is never said to be out of reach, and the quit does not say the
// sign-in is lost: the next start is signed in.
TEST_F(KeyringPromptTest, ATokenInTheSettingsFileStaysUntilTheKeyringHoldsIt) {
  enum class Keyring { none, withoutKeyring, locked, lockedHoldingAnother };
  enum class Then { quit, decline };
  struct Case {
    const char* name;
    Keyring keyring;
    Then then;
    QString declined = {};  // what the log says of the decline
  };
  for (const Case& c : {
           Case{"no keyring at all", Keyring::none, Then::quit},
           Case{"quit while a new keyring's password is asked", Keyring::withoutKeyring,
                Then::quit},
           Case{"the person declines to make a new keyring", Keyring::withoutKeyring, Then::decline,
                kNotCreated},
           Case{"quit while the locked keyring asks", Keyring::locked, Then::quit},
           Case{"the person declines to unlock", Keyring::locked, Then::decline, kLockedSave},
           Case{"the person declines to unlock the keyring holding another token",
                Keyring::lockedHoldingAnother, Then::decline, kLocked},
       }) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<KeyringDaemon> keyring;
    switch (c.keyring) {
      case Keyring::none:
        QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/keyrings").removeRecursively();
        secret_service_disconnect();
        break;
      case Keyring::withoutKeyring:
        ASSERT_TRUE(keyring = startKeyring(KeyringDaemon::Kind::withoutKeyring));
        break;
      case Keyring::locked:
        ASSERT_TRUE(keyring = startKeyring(KeyringDaemon::Kind::asking));
        lockKeyrings();
        ASSERT_EQ(tokenItems(), 0);
        break;
      case Keyring::lockedHoldingAnother:
        ASSERT_TRUE(keyring = startKeyring(KeyringDaemon::Kind::asking));
        storeTokenAndLock();
        break;
    }
    UserDefaults::suite(AppSettings::suiteName)->setString("authToken", kPlainToken);

    const auto app = startTolvane();
    ASSERT_TRUE(app->waitForOutput(kReady)) << app->output().toStdString();
    Window window = None;
    if (keyring) {
      ASSERT_TRUE(waitUntil([&] { return (window = prompt()) != None; }, 30s))
          << app->output().toStdString();
    }
    switch (c.then) {
      case Then::quit:
        ASSERT_TRUE(app->waitForOutput("已登录: 是")) << app->output().toStdString();
        if (keyring) {
          expectTheRunningOneAnswers();
          EXPECT_NE(prompt(), None) << "the prompt is still open";
        }
        break;
      case Then::decline:
        ASSERT_TRUE(focusPrompt(window));
        keyboard.tap(KEY_ESC);
        // Until the log says what became of the decline, truly or not.
        EXPECT_TRUE(waitUntil([&] {
          app->waitForOutput("\n", 10ms);
          return lines(app->output()).contains(c.declined) || app->output().contains(kUnreachable);
        }));
        EXPECT_TRUE(lines(app->output()).contains(c.declined)) << app->output().toStdString();
        ASSERT_TRUE(app->waitForOutput("已登录: 是")) << app->output().toStdString();
        break;
    }
    // A save still waiting at the quit would be said lost, and a second prompt would be open.
    expectQuitLeavesTheKeyringRunning(*app, keyring.get());
    EXPECT_FALSE(app->output().contains(kNotSaved)) << app->output().toStdString();
    if (c.then == Then::decline) {
      EXPECT_EQ(prompt(), None) << "asked a second time";
    }
    EXPECT_EQ(app->output().contains(kUnreachable), c.keyring == Keyring::none)
        << app->output().toStdString();
    EXPECT_EQ(plainToken().value_or("(none)").toStdString(), kPlainToken.toStdString());
    EXPECT_FALSE(app->output().contains(kPlainToken)) << "the token is never logged";

    // The next start: signed in, once the keyring holding another token was declined again.
    const auto next = startTolvane();
    ASSERT_TRUE(next->waitForOutput(kReady)) << next->output().toStdString();
    if (c.keyring == Keyring::lockedHoldingAnother) {
      ASSERT_TRUE(waitUntil([&] { return (window = prompt()) != None; }, 30s))
          << next->output().toStdString();
      ASSERT_TRUE(focusPrompt(window));
      keyboard.tap(KEY_ESC);
    }
    EXPECT_TRUE(next->waitForOutput("已登录:")) << next->output().toStdString();
    EXPECT_TRUE(lines(next->output()).contains("[Tolvane] ℹ️ 已登录: 是"))
        << next->output().toStdString();
    expectQuitLeavesTheKeyringRunning(*next, keyring.get());
    EXPECT_FALSE(next->output().contains(kNotSaved)) << next->output().toStdString();
  }
}

// Signed out, no login keyring yet: signing in on the account page saves the token, and the
// keyring asks for a new keyring's password. The session takes effect at once (the account page
// shows the profile), Tolvane answers while the keyring asks, and the quit leaves the save
// unfinished and says so.
TEST_F(KeyringPromptTest, ASignInWhileTheKeyringAsksTakesEffectAtOnceAndNeverHoldsTheQuit) {
  const auto keyring = startKeyring(KeyringDaemon::Kind::withoutKeyring);
  ASSERT_TRUE(keyring);
  FakeCloudServer cloud;
  ASSERT_TRUE(cloud.start());
  cloud.addAccount("13800000000", "secret99", "钥匙用户");
  // A first launch: the settings window opens on the account page.
  UserDefaults::suite(AppSettings::suiteName)->setBool("hasLaunchedBefore", false);

  const auto app = startTolvane(QString::fromStdString(cloud.baseUrl()));
  ASSERT_TRUE(app->waitForOutput("已登录: 否")) << app->output().toStdString();
  ASSERT_TRUE(waitUntil(
      [&] {
        return accessibility(*app, {"settext", "手机号", "13800000000"});
      },
      30s));
  ASSERT_TRUE(accessibility(*app, {"settext", "密码", "secret99"}));
  ASSERT_TRUE(accessibility(*app, {"press", "登录", "push button"}));

  ASSERT_TRUE(waitUntil([&] { return prompt() != None; }, 30s)) << app->output().toStdString();
  EXPECT_TRUE(waitUntil(
      [&] {
        return accessibility(*app, {"press", "刷新", "push button"});
      },
      30s))
      << "the profile is shown while the keyring asks";
  expectTheRunningOneAnswers();
  EXPECT_NE(prompt(), None) << "the prompt is still open";

  expectQuitLeavesTheKeyringRunning(*app, keyring.get(), {kNotSaved});
  EXPECT_EQ(tokenItems(), 0);
}

}  // namespace
