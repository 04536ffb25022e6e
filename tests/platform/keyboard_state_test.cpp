/*
 * Tests XKeyboardSnapshot, which derives modifier flags and held keys from a filled-in X keyboard
 * description. It uses the eight-row modifier map, indexed Shift, Lock, Control and Mod1 to Mod5,
 * with the keycodes and keysyms bound in each row. It also uses the set of held X keycodes and the
 * effective and latched-or-locked masks. The snapshot is filled directly, so no X server is
 * needed. KeyboardState::shared is checked with DISPLAY unset.
 */
#include "platform/keyboard_state.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "platform/key_code_map.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"

using namespace tolvane;

namespace {

// X modifier bits.
constexpr unsigned kShift = 1, kLock = 2, kControl = 4, kMod1 = 8, kMod2 = 16, kMod3 = 32,
                   kMod4 = 64, kMod5 = 128;

// X keycodes of an evdev keymap.
constexpr unsigned kShiftL = 50, kCapsLock = 66, kControlL = 37, kControlR = 105, kAltL = 64,
                   kAltR = 108, kSuperL = 133, kNumLock = 77, kLevel3 = 92, kA = 38;

using Row = std::vector<XKeyboardSnapshot::BoundKey>;

// The modifier map of a US layout: Alt on Mod1, Num Lock on Mod2, Super on Mod4, Level 3 on Mod5.
std::array<Row, 8> usLayout() {
  // Each BoundKey pairs an X keycode with the keysyms it produces; the row index is the modifier
  // index.
  return {Row{{kShiftL, {XK_Shift_L}}, {62, {XK_Shift_R}}},
          Row{{kCapsLock, {XK_Caps_Lock}}},
          Row{{kControlL, {XK_Control_L}}, {kControlR, {XK_Control_R}}},
          Row{{kAltL, {XK_Alt_L, XK_Meta_L}}, {kAltR, {XK_Alt_R, XK_Meta_R}}, {205, {XK_Meta_L}}},
          Row{{kNumLock, {XK_Num_Lock}}},
          Row{},
          Row{{kSuperL, {XK_Super_L}}, {134, {XK_Super_R}}, {207, {XK_Hyper_L}}},
          Row{{kLevel3, {XK_ISO_Level3_Shift}}, {203, {XK_Mode_switch}}}};
}

// The right Alt key as AltGr, on Mod5.
std::array<Row, 8> altGrLayout() {
  auto map = usLayout();
  // Mod1 no longer lists the right Alt key.
  map[3] = Row{{kAltL, {XK_Alt_L, XK_Meta_L}}, {205, {XK_Meta_L}}};
  // Right Alt and keycode 92 both produce ISO_Level3_Shift on Mod5.
  map[7] = Row{{kAltR, {XK_ISO_Level3_Shift}}, {kLevel3, {XK_ISO_Level3_Shift}}};
  return map;
}

// Alt moved to Mod3: the masks come from the map, not from fixed bits.
std::array<Row, 8> altOnMod3Layout() {
  auto map = usLayout();
  // The Alt row moves from Mod1 (index 3) to Mod3 (index 5), leaving Mod1 empty.
  map[5] = map[3];
  map[3] = Row{};
  return map;
}

TEST(XKeyboardSnapshotTest, ModifierFlags) {
  struct Case {
    const char* what;
    std::array<Row, 8> layout;
    std::vector<unsigned> held;
    unsigned effective;
    unsigned latchedOrLocked;
    std::uint64_t expected;
  };
  // Option comes from whichever modifier holds the Alt keysyms, so a Mod1 bit with no Alt on Mod1
  // gives nothing. With the same Mod5 mask and keysym, holding right Alt (108) gives option, while
  // holding keycode 92 gives nothing. Left Control gives control and right Control gives function.
  // A held-only Control mask is split by which Control key is down, but a latched or locked
  // Control adds control even when only the right key is held. Caps Lock gives capsLock; Num Lock
  // gives no flag.
  const Case cases[] = {
      {"nothing", usLayout(), {}, 0, 0, 0},
      {"left Alt", usLayout(), {kAltL}, kMod1, 0, ModifierFlag::option},
      {"right Alt", usLayout(), {kAltR}, kMod1, 0, ModifierFlag::option},
      {"AltGr", altGrLayout(), {kAltR}, kMod5, 0, ModifierFlag::option},
      {"Level 3 key of a US layout", usLayout(), {kLevel3}, kMod5, 0, 0},
      {"Alt on Mod3", altOnMod3Layout(), {kAltL}, kMod3, 0, ModifierFlag::option},
      {"Mod1 without Alt", altOnMod3Layout(), {}, kMod1, kMod1, 0},
      {"Super", usLayout(), {kSuperL}, kMod4, 0, ModifierFlag::command},
      {"Shift and Super",
       usLayout(),
       {kShiftL, kSuperL},
       kShift | kMod4,
       0,
       ModifierFlag::shift | ModifierFlag::command},
      {"left Control", usLayout(), {kControlL}, kControl, 0, ModifierFlag::control},
      {"right Control is Fn", usLayout(), {kControlR}, kControl, 0, ModifierFlag::function},
      {"both Controls",
       usLayout(),
       {kControlL, kControlR},
       kControl,
       0,
       ModifierFlag::control | ModifierFlag::function},
      {"locked Control and Fn",
       usLayout(),
       {kControlR},
       kControl,
       kControl,
       ModifierFlag::control | ModifierFlag::function},
      {"Caps Lock on", usLayout(), {}, kLock, kLock, ModifierFlag::capsLock},
      {"Num Lock on", usLayout(), {}, kMod2, kMod2, 0},
  };
  for (const auto& c : cases) {
    XKeyboardSnapshot snapshot;
    snapshot.modifierMap = c.layout;
    // Only the held keycodes are recorded; the masks are set separately below.
    for (unsigned key : c.held) snapshot.setXKeyDown(key);
    snapshot.effectiveModifiers = c.effective;
    snapshot.latchedOrLockedModifiers = c.latchedOrLocked;
    EXPECT_EQ(snapshot.modifierFlags(), c.expected) << c.what;
  }
}

// isKeyDown takes stored codes and looks up their X keycodes through KeyCodeMap. The right Control
// keycode 105 therefore reads as code 63, and code 62 is never down.
TEST(XKeyboardSnapshotTest, KeysByTheirStoredCode) {
  XKeyboardSnapshot snapshot;
  snapshot.setXKeyDown(kControlR);
  snapshot.setXKeyDown(kA);
  snapshot.setXKeyDown(255);
  EXPECT_TRUE(snapshot.isKeyDown(63));   // Fn
  EXPECT_FALSE(snapshot.isKeyDown(62));  // right Control has no key of its own
  EXPECT_FALSE(snapshot.isKeyDown(59));  // left Control
  EXPECT_TRUE(snapshot.isKeyDown(0));    // A
  EXPECT_FALSE(snapshot.isKeyDown(11));  // B
  // Keycode 255 has no stored code, but isXKeyDown still reports it as held.
  EXPECT_TRUE(snapshot.isXKeyDown(255));
  snapshot.setXKeyDown(kA, false);
  // Passing false releases the key; the other held keys are unaffected.
  EXPECT_FALSE(snapshot.isKeyDown(0));
  EXPECT_TRUE(snapshot.isKeyDown(63));
}

TEST(KeyboardStateTest, WithoutADisplayNothingIsHeld) {
  test::TempEnvironment env;
  // With DISPLAY removed, the shared state cannot reach a display.
  env.set("DISPLAY", std::nullopt);
  test::LogCapture log;
  KeyboardState& state = KeyboardState::shared();
  EXPECT_FALSE(state.isKeyDown(63));
  EXPECT_EQ(state.modifierFlags(), 0u);
  EXPECT_FALSE(state.isKeyDown(0));
  // Logged once per process.
  static bool logged = false;
  // The static flag outlives repeated runs of this test in one process. After the first run,
  // shared() has already logged, so no further line is expected.
  EXPECT_EQ(log.lines().size(), logged ? 0 : 1) << log.lines().join('\n').toStdString();
  logged = true;
}

}  // namespace
