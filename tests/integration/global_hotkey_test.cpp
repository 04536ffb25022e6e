// Runs inside tests/support/with-xvfb: the real key event tap and its grabs on a private X
// server, a focused Qt line edit as the application the user types into, and the user's keys sent
// through XTEST from a connection of the test's own.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "dictation/global_hotkey_manager.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/key_code_map.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "platform/synthetic_key_marker.h"
#include "platform/system_hot_key.h"
#include "settings/notifications.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/xtest_keyboard.h"

#include "support/keyboard_grabber.h"

// Xlib's macros clash with Qt and gtest names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <linux/input-event-codes.h>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

// A line edit that also notes every key press and release it receives.
class Target : public QLineEdit {
 public:
  QStringList keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    keys << QKeySequence(event->key() | event->modifiers()).toString();
    QLineEdit::keyPressEvent(event);
  }
};

class GlobalHotkeyTest : public ::testing::Test, protected XTestKeyboard {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under with-xvfb";
    ASSERT_TRUE(openKeyboard());
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(Notifications::globalHotkey, &observers_, [this](const Notification& n) {
      posts << (n.userInfo.value(Notifications::Key::isKeyDown).toBool() ? "down" : "up");
    });
    // As the dictation controller does, a cancel ends the recording.
    center.addObserver(Notifications::tapCancel, &observers_, [this](const Notification&) {
      posts << "cancel";
      state = RecordingState::idle;
    });
    manager.setRecordingStateSource([this] { return state; });

    target.setObjectName("target");
    target.resize(400, 40);
    target.show();
    ASSERT_TRUE(
        waitUntil([&] { return target.isVisible() && target.windowHandle()->isExposed(); }));
    XSetInputFocus(userDisplay(), Window(target.winId()), RevertToParent, CurrentTime);
    XSync(userDisplay(), False);
    ASSERT_TRUE(waitUntil([&] { return target.hasFocus(); }));
  }

  void TearDown() override {
    manager.unregister();
    closeKeyboard();
  }

  // The user's keys (evdev codes) come through XTEST (XTestKeyboard).
  void type(const std::vector<unsigned>& keys) {
    for (unsigned key : keys) tap(key);
  }

  // Keys of this process's own, announced as the text injector does before sending them (and,
  // like it, sent without waiting for the server).
  void sendOwn(unsigned evdev, bool down) {
    SyntheticKeyMarker::shared().announce(int(evdev + KeyCodeMap::xKeycodeOffset), down);
    XTestFakeKeyEvent(userDisplay(), evdev + KeyCodeMap::xKeycodeOffset, down, CurrentTime);
    XFlush(userDisplay());
  }

  // Waits until the target shows `text` and then a little longer, so that a late key would
  // still be seen.
  void expectText(const QString& text) {
    waitUntil([&] { return target.text() == text; }, 10s);
    spinFor(100ms);
    EXPECT_EQ(target.text(), text);
  }
  void expectPosts(const QStringList& expected) {
    waitUntil([&] { return posts.size() >= expected.size(); }, 10s);
    spinFor(100ms);
    EXPECT_EQ(posts, expected);
  }

  void reset() {
    target.clear();
    target.keys.clear();
    posts.clear();
  }

  // The hotkeys of the tests where another client holds the keyboard, each with its press.
  struct HeldCase {
    const char* what;
    HotkeyDescriptor hotkey;
    std::function<void()> pressHotkey;
  };
  std::vector<HeldCase> heldCases() {
    return {
        {"Fn alone", {63, 0}, [this] { tap(KEY_RIGHTCTRL); }},
        {"Fn with Shift tapped while it is held",
         {63, 0},
         [this] {
           press(KEY_RIGHTCTRL);
           tap(KEY_LEFTSHIFT);
           release(KEY_RIGHTCTRL);
         }},
        {"Option+Space",
         {49, ModifierFlag::option},
         [this] {
           press(KEY_LEFTALT);
           tap(KEY_SPACE);
           release(KEY_LEFTALT);
         }},
    };
  }

  // Types the keys while this test's own connection holds the keyboard and has the server to
  // itself, and lets go of the keyboard before the server serves anyone else: the tap gets no
  // answer from the server about these keys until the keyboard is free again, as on a busy
  // machine where it reads them late.
  void typeHeldAndReadOnceFree(const std::function<void()>& keys) {
    KeyboardGrabber holder;
    ASSERT_TRUE(holder.grab(userDisplay()));
    XGrabServer(userDisplay());
    keys();
    holder.release();
    XUngrabServer(userDisplay());
    XSync(userDisplay(), False);
  }

  GlobalHotkeyManager manager;
  Target target;
  QStringList posts;
  RecordingState state = RecordingState::idle;
  LogCapture lines;

 private:
  QObject observers_;
};

TEST_F(GlobalHotkeyTest, OptionSpaceIsSwallowedAndEverythingElseIsTyped) {
  manager.registerHotkey(49, ModifierFlag::option);
  ASSERT_TRUE(lines.lines().contains("[Tolvane] ✅ CGEventTap 注册成功: ⌥Space"));

  // Plain typing, spaces included, reaches the application key for key.
  type({KEY_H, KEY_I, KEY_SPACE, KEY_T, KEY_O, KEY_SPACE, KEY_SPACE, KEY_Y, KEY_O, KEY_U});
  expectText("hi to  you");
  EXPECT_TRUE(posts.isEmpty());

  // The hotkey: nothing typed, a press and a release posted in order.
  reset();
  tap(KEY_A);
  press(KEY_LEFTALT);
  tap(KEY_SPACE);
  release(KEY_LEFTALT);
  tap(KEY_B);
  expectText("ab");
  expectPosts({"down", "up"});

  // Twice more, with Caps Lock on the second time.
  reset();
  press(KEY_LEFTALT);
  tap(KEY_SPACE);
  release(KEY_LEFTALT);
  tap(KEY_CAPSLOCK);
  press(KEY_LEFTALT);
  tap(KEY_SPACE);
  release(KEY_LEFTALT);
  tap(KEY_CAPSLOCK);
  tap(KEY_C);
  expectText("c");
  expectPosts({"down", "up", "down", "up"});
}

TEST_F(GlobalHotkeyTest, KeysTypedWhileTheHotkeyIsHeldReachTheApplication) {
  manager.registerHotkey(49, ModifierFlag::shift);
  press(KEY_LEFTSHIFT);
  press(KEY_SPACE);
  type({KEY_K, KEY_O});
  expectPosts({"down"});
  release(KEY_SPACE);
  release(KEY_LEFTSHIFT);
  tap(KEY_K);
  expectText("KOk");
  expectPosts({"down", "up"});

  // Shift released before Space: the press ends at the modifier change.
  reset();
  lines.clear();
  press(KEY_LEFTSHIFT);
  press(KEY_SPACE);
  release(KEY_LEFTSHIFT);
  expectPosts({"down", "up"});
  EXPECT_TRUE(lines.lines().contains("[Tolvane] 🔑 修饰键先于主键松开，触发 keyUp"));
  release(KEY_SPACE);
  tap(KEY_Z);
  expectText("z");
  expectPosts({"down", "up"});
}

TEST_F(GlobalHotkeyTest, EscapeReachesTheApplicationAndCancelsOnlyWhileRecording) {
  manager.registerHotkey(63, 0);
  tap(KEY_ESC);
  expectPosts({});
  EXPECT_EQ(target.keys, QStringList{"Esc"});

  reset();
  state = RecordingState::recording;
  tap(KEY_ESC);
  expectPosts({"cancel"});
  EXPECT_EQ(target.keys, QStringList{"Esc"});
}

TEST_F(GlobalHotkeyTest, RightControlAloneIsTheFnKey) {
  manager.registerHotkey(63, 0);
  tap(KEY_RIGHTCTRL);
  expectPosts({"down", "up"});
  EXPECT_TRUE(target.keys.isEmpty());  // the press never reached the application
  tap(KEY_RIGHTCTRL);
  type({KEY_F, KEY_N});
  expectPosts({"down", "up", "down", "up"});
  expectText("fn");

  // The left Control key is Control, not Fn.
  reset();
  tap(KEY_LEFTCTRL);
  expectPosts({});
}

TEST_F(GlobalHotkeyTest, OurOwnControlVPassesEvenAsTheHotkey) {
  manager.registerHotkey(9, ModifierFlag::control);
  // Sent at once, and sent while another client has the server to itself for a while (a busy
  // machine): then the server makes our keys well after we announced them.
  for (const bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "the server stalled" : "at once");
    reset();
    state = RecordingState::idle;
    Display* other = nullptr;
    if (stalled) {
      other = XOpenDisplay(nullptr);
      ASSERT_TRUE(other);
      XGrabServer(other);
      XSync(other, False);
    }
    sendOwn(KEY_LEFTCTRL, true);
    sendOwn(KEY_V, true);
    sendOwn(KEY_V, false);
    sendOwn(KEY_LEFTCTRL, false);
    if (stalled) {
      std::this_thread::sleep_for(1500ms);  // the stall itself; nothing to wait for
      XCloseDisplay(other);                 // ends its hold of the server
    }
    // The user's Escape while recording comes after them: once it has cancelled and reached the
    // target, whatever our own keys did has happened.
    state = RecordingState::recording;
    tap(KEY_ESC);
    ASSERT_TRUE(
        waitUntil([&] { return posts.contains("cancel") && target.keys.contains("Esc"); }, 10s));
    EXPECT_TRUE(target.keys.contains("Ctrl+V"));
    EXPECT_EQ(posts, QStringList{"cancel"});
  }

  // The same keys from another client are the user's: the hotkey.
  reset();
  press(KEY_LEFTCTRL);
  tap(KEY_V);
  release(KEY_LEFTCTRL);
  expectPosts({"down", "up"});
  EXPECT_FALSE(target.keys.contains("Ctrl+V"));
}

TEST_F(GlobalHotkeyTest, AKeyGrabbedByAnotherClientFailsToRegister) {
  const unsigned space = KEY_SPACE + KeyCodeMap::xKeycodeOffset;
  // Another client's grab of Option+Space: a core one (as key-binding tools make), or an
  // XInput 2 one.
  const std::function<void(Display*)> grabs[] = {
      [&](Display* other) {
        XGrabKey(other, int(space), Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
                 GrabModeAsync);
      },
      [&](Display* other) {
        int major = 2, minor = 2;
        XIQueryVersion(other, &major, &minor);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XIGrabModifiers modifiers{Mod1Mask, 0};
        XIGrabKeycode(other, XIAllMasterDevices, int(space), DefaultRootWindow(other),
                      XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &modifiers);
      },
  };
  for (const auto& grab : grabs) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    grab(other);
    XSync(other, False);

    lines.clear();
    manager.registerHotkey(49, ModifierFlag::option);
    EXPECT_TRUE(lines.lines().contains("[Tolvane] ❌ CGEventTap 创建失败，可能缺少辅助功能权限"));
    EXPECT_TRUE(manager.registeredHotkey());

    // Once the other client lets go, the next registration works.
    XCloseDisplay(other);
    lines.clear();
    posts.clear();
    manager.registerHotkey(49, ModifierFlag::option);
    EXPECT_TRUE(lines.lines().contains("[Tolvane] ✅ CGEventTap 注册成功: ⌥Space"));
    press(KEY_LEFTALT);
    tap(KEY_SPACE);
    release(KEY_LEFTALT);
    expectPosts({"down", "up"});
    manager.unregister();
  }
  expectText("");
}

// The recording state is set first to recording and then only to idle: a key the tap reads
// after the state changed can then make no post the step does not expect.
TEST_F(GlobalHotkeyTest, PressesWhileAnotherClientHoldsTheKeyboardAreNotActedOn) {
  for (const HeldCase& c : heldCases()) {
    SCOPED_TRACE(c.what);
    manager.registerHotkey(c.hotkey.keyCode, c.hotkey.modifiers);
    KeyboardGrabber locker;
    ASSERT_TRUE(locker.grab());

    // Recording: the press does not stop it into a paste, it cancels it.
    reset();
    state = RecordingState::recording;
    c.pressHotkey();
    expectPosts({"cancel"});

    // Idle: nothing starts, and the keys go to the client holding the keyboard.
    reset();
    state = RecordingState::idle;
    c.pressHotkey();
    EXPECT_TRUE(waitUntil([&] { return locker.keyPresses() > 0; }, 5s));
    expectPosts({});

    // Once the keyboard is let go, the hotkey works again.
    locker.release();
    reset();
    c.pressHotkey();
    expectPosts({"down", "up"});
    manager.unregister();
  }
  expectText("");
}

TEST_F(GlobalHotkeyTest, PressesWhileTheKeyboardWasHeldCountAsSuchWhenReadAfterItIsFree) {
  for (const HeldCase& c : heldCases()) {
    SCOPED_TRACE(c.what);
    manager.registerHotkey(c.hotkey.keyCode, c.hotkey.modifiers);

    reset();
    state = RecordingState::recording;
    typeHeldAndReadOnceFree(c.pressHotkey);
    expectPosts({"cancel"});

    // Idle, and then the hotkey on the free keyboard: only its own press and release.
    reset();
    state = RecordingState::idle;
    typeHeldAndReadOnceFree(c.pressHotkey);
    c.pressHotkey();
    expectPosts({"down", "up"});
    manager.unregister();
  }
  expectText("");
}

TEST_F(GlobalHotkeyTest, HotkeyChangedMovesTheGrab) {
  // As the application does: each hotkeyChanged registers the hotkey from the settings again.
  HotkeyDescriptor setting{49, ModifierFlag::option};
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::hotkeyChanged, &context,
      [&](const Notification&) { manager.registerHotkey(setting.keyCode, setting.modifiers); });
  manager.registerHotkey(setting.keyCode, setting.modifiers);

  setting = {40, ModifierFlag::option};  // Option+K
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
  press(KEY_LEFTALT);
  tap(KEY_SPACE);  // no longer the hotkey: typed
  tap(KEY_K);      // the hotkey now
  release(KEY_LEFTALT);
  expectText(" ");
  expectPosts({"down", "up"});
}

TEST_F(GlobalHotkeyTest, AChangedModifierMapMovesTheGrabs) {
  manager.registerHotkey(49, ModifierFlag::option);
  lines.clear();

  // The Alt keys move from Mod1 to Mod3: the grabs' modifiers no longer fit, the tap reports
  // itself disabled, is enabled again and grabs with the new ones before the recovery is logged.
  Display* admin = XOpenDisplay(nullptr);
  ASSERT_TRUE(admin);
  XModifierKeymap* original = XGetModifierMapping(admin);
  XModifierKeymap* moved = XGetModifierMapping(admin);
  const int perRow = moved->max_keypermod;
  for (int i = 0; i < perRow; ++i) {
    std::swap(moved->modifiermap[Mod1MapIndex * perRow + i],
              moved->modifiermap[Mod3MapIndex * perRow + i]);
  }
  ASSERT_EQ(XSetModifierMapping(admin, moved), MappingSuccess);
  XSync(admin, False);
  EXPECT_TRUE(waitUntil(
      [&] {
        return lines.lines().contains("[Tolvane] ⚠️ EventTap 被禁用，已自动恢复");
      },
      2s));

  press(KEY_LEFTALT);
  tap(KEY_SPACE);
  release(KEY_LEFTALT);
  expectPosts({"down", "up"});
  expectText("");

  XSetModifierMapping(admin, original);
  XSync(admin, False);
  XFreeModifiermap(original);
  XFreeModifiermap(moved);
  XCloseDisplay(admin);
}

TEST_F(GlobalHotkeyTest, SystemHotKeyReportsPresses) {
  // The fall-back, used where the tap is not available, driven directly.
  std::atomic<int> presses = 0;
  ASSERT_EQ(SystemHotKey::shared().registerHotKey(49, ModifierFlag::option, 7,
                                                  [&](std::uint32_t id) { presses += id == 7; }),
            0);
  press(KEY_LEFTALT);
  tap(KEY_SPACE);
  release(KEY_LEFTALT);
  tap(KEY_X);
  expectText("x");
  EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 10s));
  SystemHotKey::shared().unregisterHotKey();
}

}  // namespace
