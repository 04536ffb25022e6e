// The hotkey decisions, driven through a scripted tap: each step is one key event, the verdict
// the tap must give, and afterwards the notifications posted on the main thread.
#include <gtest/gtest.h>

#include <QStringList>

#include "dictation/global_hotkey_manager.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/fakes/hotkey_services.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace tolvane;
using namespace tolvane::test;

namespace {

using Type = KeyEvent::Type;
// Verdict shorthands: pass lets the event go on to other applications, and swallow consumes it.
constexpr auto pass = TapVerdict::pass;
constexpr auto swallow = TapVerdict::swallow;
// Modifier bits, combined with | into each event's flags and into the hotkey's modifiers.
constexpr std::uint64_t option = ModifierFlag::option;
constexpr std::uint64_t command = ModifierFlag::command;
constexpr std::uint64_t shift = ModifierFlag::shift;
constexpr std::uint64_t control = ModifierFlag::control;
constexpr std::uint64_t fn = ModifierFlag::function;

// repeat marks an auto-repeat key-down. The scenarios treat a repeat apart from a fresh press, for
// example once Option has been released.
KeyEvent down(std::uint16_t key, std::uint64_t flags = 0, bool repeat = false) {
  return {Type::keyDown, key, flags, repeat, false};
}
KeyEvent up(std::uint16_t key, std::uint64_t flags = 0) {
  return {Type::keyUp, key, flags};
}
// A flagsChanged event carries the code of the modifier that changed and the full modifier state
// after the change. A release is therefore the same key with its bit cleared, as in
// flagsChanged(63, fn) followed by flagsChanged(63, 0) for Fn.
KeyEvent flagsChanged(std::uint16_t key, std::uint64_t flags) {
  return {Type::flagsChanged, key, flags};
}
// Marks an event the app posted itself. The manager lets such events through even when they match
// the hotkey.
KeyEvent synthetic(KeyEvent event) {
  event.isSynthetic = true;
  return event;
}
// Marks an event seen while another client held the keyboard. A press that starts this way does
// not begin a hotkey press.
KeyEvent heldElsewhere(KeyEvent event) {
  event.isHeldElsewhere = true;
  return event;
}

struct Step {
  KeyEvent event;
  TapVerdict verdict;
};

// One registration and its event script. posts lists the hotkey and cancel notifications expected
// once the main loop has run. state is what the recording state source reports throughout.
struct Scenario {
  const char* what;
  std::uint16_t keyCode;
  std::uint64_t modifiers;
  std::vector<Step> steps;
  QStringList posts;  // "down", "up", "cancel"
  RecordingState state = RecordingState::idle;
};

// Every hotkey and cancel notification, in the order posted.
class Posts : public QObject {
 public:
  // A hotkey notification without isKeyDown reads as false and is recorded as "up".
  Posts() {
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(Notifications::globalHotkey, this, [this](const Notification& n) {
      names << (n.userInfo.value(Notifications::Key::isKeyDown).toBool() ? "down" : "up");
    });
    center.addObserver(Notifications::tapCancel, this,
                       [this](const Notification&) { names << "cancel"; });
  }
  QStringList names;
};

class GlobalHotkeyManagerTest : public ::testing::Test {
 protected:
  // manager is already built by the time this body runs. The body shares the scripted fakes before
  // any registration, and gives the manager a state source that reads the fixture's state, so
  // scenarios and tests can change it between events.
  GlobalHotkeyManagerTest() {
    KeyEventTap::setShared(&tap);
    SystemHotKey::setShared(&hotKey);
    AccessibilityTrust::setShared(&trust);
    HostPreferences::setShared(&preferences);
    manager.setRecordingStateSource([this] { return state; });
  }
  // Unregisters while the fakes are still shared, so the manager's teardown, including restoring a
  // saved Fn preference, reaches them. The shared pointers are then cleared before the fakes are
  // destroyed.
  ~GlobalHotkeyManagerTest() override {
    manager.unregister();
    KeyEventTap::setShared(nullptr);
    SystemHotKey::setShared(nullptr);
    AccessibilityTrust::setShared(nullptr);
    HostPreferences::setShared(nullptr);
  }

  // Runs the main loop until the queued posts are delivered.
  static void settle() { spinFor(std::chrono::milliseconds(20)); }

  // Every scenario re-registers on the same manager, and re-registration clears any press left
  // held by the previous scenario. Each verdict is checked as its event is sent. The posts must
  // still be empty at that point and appear only after settle() runs the loop, because the manager
  // queues them to the main thread.
  void run(const Scenario& scenario) {
    SCOPED_TRACE(scenario.what);
    posts.names.clear();
    state = scenario.state;
    manager.registerHotkey(scenario.keyCode, scenario.modifiers);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      EXPECT_EQ(tap.send(scenario.steps[i].event), scenario.steps[i].verdict) << "step " << i;
    }
    EXPECT_TRUE(posts.names.isEmpty()) << "posts come after the verdict, on the main loop";
    settle();
    EXPECT_EQ(posts.names, scenario.posts);
  }

  ScriptedKeyEventTap tap;
  ScriptedSystemHotKey hotKey;
  FixedAccessibilityTrust trust;
  MemoryHostPreferences preferences;
  // The manager reads this through the state source set in the constructor, so assigning it takes
  // effect for the next event.
  RecordingState state = RecordingState::idle;
  LogCapture lines;
  Posts posts;
  // Declared last, so it is destroyed first, while the fakes and Posts it reports to still exist.
  GlobalHotkeyManager manager;
};

// A modifier-only hotkey such as Fn (63) starts on the flagsChanged that sets its bit and ends
// when the bit clears, while other modifiers and keys pass meanwhile. A key hotkey swallows its
// key-down, its repeats and further presses while held, and the key-up that ends the press; a
// key-up after that passes.
TEST_F(GlobalHotkeyManagerTest, TapDecisions) {
  // Caps Lock and Fn are ignored when matching. Releasing Option, or adding Command, ends an
  // Option+Space press, and that flagsChanged passes. Each Escape (53) key-down posts a cancel
  // only while recording, whatever the modifiers, and its key-up never does. With Control+V, a
  // synthetic key-up arriving while the user holds the keys passes without ending the press; only
  // the user's own key-up does. A held-elsewhere Option+Space press posts a cancel while recording
  // instead of a hotkey press.
  const Scenario scenarios[] = {
      {"Fn alone: a press and a release, Shift in between passes",
       63,
       0,
       {{flagsChanged(63, fn), swallow},
        {flagsChanged(56, fn | shift), pass},
        {flagsChanged(56, fn), pass},
        {down(0, fn), pass},
        {flagsChanged(63, 0), swallow},
        {flagsChanged(56, shift), pass}},
       {"down", "up"}},
      {"Fn alone: key events of the Fn key itself are swallowed without a post",
       63,
       0,
       {{down(63), swallow}, {up(63), swallow}, {down(49), pass}, {up(49), pass}},
       {}},
      {"Option+Space: press, repeats and release",
       49,
       option,
       {{down(49, option), swallow},
        {down(49, option, true), swallow},
        {down(49, option), swallow},  // a further press while held: no post
        {up(49, option), swallow},
        {up(49, option), pass}},
       {"down", "up"}},
      {"Option+Space: plain Space and its repeats type as usual",
       49,
       option,
       {{down(49), pass},
        {down(49, 0, true), pass},
        {up(49), pass},
        {down(49, option | command), pass},
        {up(49, option | command), pass}},
       {}},
      {"Option+Space: Caps Lock and Fn take no part",
       49,
       option,
       {{down(49, option | ModifierFlag::capsLock | fn), swallow}, {up(49, option), swallow}},
       {"down", "up"}},
      {"Option+Space: Option released first ends the press; Space's release then passes",
       49,
       option,
       {{flagsChanged(58, option), pass},
        {down(49, option), swallow},
        {flagsChanged(58, 0), pass},
        {down(49, 0, true), pass},  // no longer held: repeats type
        {up(49), pass}},
       {"down", "up"}},
      {"Option+Space: Command added while held counts as a release",
       49,
       option,
       {{down(49, option), swallow},
        {flagsChanged(55, option | command), pass},
        {up(49, option | command), pass}},
       {"down", "up"}},
      {"left Option alone (58): modifier changes start nothing, only key-downs of 58",
       58,
       0,
       {{flagsChanged(58, option), pass},
        {flagsChanged(58, 0), pass},
        {down(58), swallow},
        {up(58), swallow}},
       {"down", "up"}},
      {"Escape while recording passes and cancels",
       49,
       option,
       {{down(53), pass}, {up(53), pass}, {down(53, option | shift), pass}},
       {"cancel", "cancel"},
       RecordingState::recording},
      {"Escape while idle or finalizing only passes",
       63,
       0,
       {{down(53), pass}},
       {},
       RecordingState::finalizing},
      {"Escape as the hotkey never makes a hotkey event",
       53,
       0,
       {{down(53), pass}, {up(53), pass}},
       {"cancel"},
       RecordingState::recording},
      {"our own Control+V passes although it is the hotkey; the user's does not",
       9,
       control,
       {{synthetic(flagsChanged(59, control)), pass},
        {synthetic(down(9, control)), pass},
        {synthetic(up(9, control)), pass},
        {down(9, control), swallow},
        {synthetic(up(9, control)), pass},
        {up(9, control), swallow}},
       {"down", "up"}},
      {"our own Fn press passes", 63, 0, {{synthetic(flagsChanged(63, fn)), pass}}, {}},
      {"Fn pressed while another client held the keyboard, Shift tapped while it is down",
       63,
       0,
       {{heldElsewhere(flagsChanged(63, fn)), pass},
        {heldElsewhere(flagsChanged(56, fn | shift)), pass},
        {heldElsewhere(flagsChanged(56, fn)), pass},
        {flagsChanged(63, 0), pass}},
       {}},
      {"Option+Space pressed while another client held the keyboard cancels a recording",
       49,
       option,
       {{heldElsewhere(down(49, option)), pass}, {up(49, option), pass}},
       {"cancel"},
       RecordingState::recording},
  };
  // All scenarios share one manager. run() clears the recorded posts and sets the recording state
  // for each.
  for (const auto& scenario : scenarios) run(scenario);
}

// With nothing registered, no tap is installed. Events pushed through sendLate all pass, and
// nothing is posted even while recording.
TEST_F(GlobalHotkeyManagerTest, NothingRegisteredPassesEverything) {
  manager.registerHotkey(63, 0);
  manager.unregister();
  EXPECT_FALSE(tap.isInstalled());
  EXPECT_FALSE(manager.registeredHotkey());
  state = RecordingState::recording;
  for (const KeyEvent& event : {flagsChanged(63, fn), down(63), down(53), flagsChanged(63, 0)}) {
    EXPECT_EQ(tap.sendLate(event), pass);
  }
  settle();
  EXPECT_TRUE(posts.names.isEmpty());
}

// The line is logged synchronously inside the tap, on the flagsChanged that clears Option while
// Space is held. hotkeyIsDown is already false without waiting for the posts.
TEST_F(GlobalHotkeyManagerTest, ModifierReleasedFirstIsLogged) {
  manager.registerHotkey(49, option);
  lines.clear();
  tap.send(down(49, option));
  EXPECT_TRUE(lines.lines().isEmpty());
  tap.send(flagsChanged(58, 0));
  EXPECT_EQ(lines.lines(), QStringList{"[Tolvane] 🔑 修饰键先于主键松开，触发 keyUp"});
  EXPECT_FALSE(manager.hotkeyIsDown());
}

// With trust granted, the manager installs the event tap, registers no system hot key and never
// prompts. The log names the hotkey with its modifier symbols.
TEST_F(GlobalHotkeyManagerTest, RegistrationChoosesTheMechanism) {
  manager.registerHotkey(49, option);
  EXPECT_TRUE(tap.isInstalled());
  EXPECT_FALSE(hotKey.registered);
  EXPECT_EQ(lines.lines(), QStringList{"[Tolvane] ✅ CGEventTap 注册成功: ⌥Space"});
  EXPECT_EQ(trust.prompts, 0);

  // Re-registration goes through unregistration: the old tap is gone, the held state cleared.
  tap.send(down(49, option));
  EXPECT_TRUE(manager.hotkeyIsDown());
  // Registering key 0 with Command+Shift while Option+Space is held clears the held state and
  // installs the tap for the new pair.
  manager.registerHotkey(0, command | shift);
  EXPECT_FALSE(manager.hotkeyIsDown());
  EXPECT_EQ(tap.installedKey, std::make_pair(std::uint16_t(0), command | shift));
  EXPECT_EQ(manager.registeredHotkey(), (HotkeyDescriptor{0, command | shift}));

  lines.clear();
  // A failed install leaves neither a tap nor a system hot key. registeredHotkey still reports the
  // pair, so the registration stays remembered.
  tap.failInstall = true;
  manager.registerHotkey(49, option);
  EXPECT_FALSE(tap.isInstalled());
  EXPECT_EQ(lines.lines(), QStringList{"[Tolvane] ❌ CGEventTap 创建失败，可能缺少辅助功能权限"});
  EXPECT_FALSE(hotKey.registered);  // no fall-back to the system hot key
  EXPECT_TRUE(manager.registeredHotkey());
}

// A tapDisabled event is swallowed and re-enables the tap exactly once, with a warning logged.
TEST_F(GlobalHotkeyManagerTest, DisabledTapIsEnabledAgain) {
  manager.registerHotkey(49, option);
  lines.clear();
  EXPECT_EQ(tap.send({Type::tapDisabled}), swallow);
  EXPECT_EQ(tap.enables, 1);
  EXPECT_EQ(lines.lines(), QStringList{"[Tolvane] ⚠️ EventTap 被禁用，已自动恢复"});
}

// Without trust, the manager prompts once, falls back to the system hot key and logs a second line
// about the session. The system hot key reports presses only, so each press posts "down" and
// hotkeyIsDown stays false. If its registration fails with status 10, the code is logged and
// presses post nothing, so the count stays at 2.
TEST_F(GlobalHotkeyManagerTest, SystemHotKeyReportsPressesOnly) {
  trust.trusted = false;
  state = RecordingState::recording;
  manager.registerHotkey(49, option | command);
  EXPECT_FALSE(tap.isInstalled());
  EXPECT_EQ(hotKey.registered, std::make_pair(std::uint16_t(49), option | command));
  EXPECT_EQ(trust.prompts, 1);
  EXPECT_EQ(
      lines.lines(),
      (QStringList{"[Tolvane] ✅ Carbon 快捷键注册成功: ⌥⌘Space",
                   "[Tolvane] ⚠️ 全局快捷键需要 X11 会话：请登录 X11 会话"}));
  hotKey.press();
  hotKey.press();
  settle();
  EXPECT_EQ(posts.names, (QStringList{"down", "down"}));
  EXPECT_FALSE(manager.hotkeyIsDown());

  manager.unregister();
  EXPECT_FALSE(hotKey.registered);

  lines.clear();
  hotKey.status = 10;
  manager.registerHotkey(63, 0);
  EXPECT_TRUE(lines.lines().contains("[Tolvane] ❌ Carbon 快捷键注册失败，错误码: 10"));
  hotKey.press();
  settle();
  EXPECT_EQ(posts.names.size(), 2);
}

// Registering Fn alone saves the Fn usage preference when it is an integer, then sets it to 0.
// Unregistering writes the saved value back, or 1 when nothing usable was saved. A second
// registration restores before it saves again, so the saved value is the original rather than the
// 0 just written. Absent and non-integer values are never logged as saved.
TEST_F(GlobalHotkeyManagerTest, FnPreferenceIsSavedAndRestored) {
  const QString key = "com.apple.HIToolbox/AppleFnUsageType";
  struct Case {
    const char* what;
    QVariant before;
    QVariant after;  // after unregistration
    QStringList logged;
  };
  const QString saved = "[Tolvane] 📋 保存原始 AppleFnUsageType = %1";
  const QString suppressed =
      "[Tolvane] 🔧 已将 AppleFnUsageType 设为 0 (Do Nothing)，阻止 Fn 键切换输入法";
  const QString restored = "[Tolvane] 🔧 已恢复 AppleFnUsageType = %1";
  // Fn registered twice, then unregistered: the second registration restores before it saves.
  const Case cases[] = {
      {"absent",
       {},
       qint64(1),
       {suppressed, restored.arg(1), saved.arg(1), suppressed, restored.arg(1)}},
      {"an integer",
       2,
       qint64(2),
       {saved.arg(2), suppressed, restored.arg(2), saved.arg(2), suppressed, restored.arg(2)}},
      {"not an integer",
       QString("2"),
       qint64(1),
       {suppressed, restored.arg(1), saved.arg(1), suppressed, restored.arg(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    preferences.values.clear();
    lines.clear();
    if (c.before.isValid()) preferences.values[key] = c.before;
    manager.registerHotkey(63, 0);
    // Between registrations the preference holds 0, stored as a 64-bit integer.
    EXPECT_EQ(preferences.values.value(key), QVariant(qint64(0)));
    manager.registerHotkey(63, 0);
    manager.unregister();
    EXPECT_EQ(preferences.values.value(key), c.after);
    EXPECT_EQ(lines.lines().filter("AppleFnUsageType"), c.logged);
  }

  // Other hotkeys leave the preference alone.
  preferences.values.clear();
  // Fn with Command is not a lone Fn hotkey, so the preference is not touched.
  manager.registerHotkey(63, command);
  manager.unregister();
  EXPECT_TRUE(preferences.values.isEmpty());

  // This desktop has no such preference: nothing changes and nothing is said about it.
  HostPreferences::setShared(nullptr);
  lines.clear();
  manager.registerHotkey(63, 0);
  manager.unregister();
  EXPECT_TRUE(lines.lines().filter("AppleFnUsageType").isEmpty());
}

}  // namespace
