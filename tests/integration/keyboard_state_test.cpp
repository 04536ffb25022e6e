// Runs inside tests/support/with-xvfb: keys are held on a private X server through XTEST and
// read back through the keyboard-state service.
#include <QString>

#include <gtest/gtest.h>

#include <vector>

#include "platform/key_code_map.h"
#include "platform/keyboard_state.h"
#include "support/xtest_keyboard.h"

// Xlib's macros clash with Qt and gtest names: include it last.
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>

using namespace tolvane;

namespace {

// Before each test the fixture opens the XTEST connection that press, release and tap send keys
// through, and it closes that connection afterwards.
class KeyboardStateTest : public ::testing::Test, protected test::XTestKeyboard {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under with-xvfb";
    ASSERT_TRUE(openKeyboard());
  }
  void TearDown() override { closeKeyboard(); }
};

// Each case presses evdev codes and expects other codes to read back as down, with their own
// flags: right Control reads as 63 with the function flag, while left Control reads as 59 with
// control.
TEST_F(KeyboardStateTest, HeldKeysAndModifiers) {
  KeyboardState& state = KeyboardState::shared();
  EXPECT_EQ(state.modifierFlags(), 0u);
  EXPECT_FALSE(state.isKeyDown(63));

  struct Case {
    const char* what;
    std::vector<unsigned> keys;  // evdev codes, pressed in this order
    std::vector<std::uint16_t> down;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {"left Alt", {KEY_LEFTALT}, {58}, ModifierFlag::option},
      {"right Alt", {KEY_RIGHTALT}, {61}, ModifierFlag::option},
      {"right Control", {KEY_RIGHTCTRL}, {63}, ModifierFlag::function},
      {"left Control", {KEY_LEFTCTRL}, {59}, ModifierFlag::control},
      {"Super and Shift",
       {KEY_LEFTMETA, KEY_RIGHTSHIFT},
       {55, 60},
       ModifierFlag::command | ModifierFlag::shift},
      {"a letter", {KEY_A}, {0}, 0},
  };
  // Every case releases all the keys it pressed and checks that the flags are back to 0, so a key
  // still held cannot add its flags to later cases.
  for (const auto& c : cases) {
    for (unsigned key : c.keys) press(key);
    for (std::uint16_t key : c.down) EXPECT_TRUE(state.isKeyDown(key)) << c.what << " " << key;
    // Space (49) is never pressed, so it must never read as down.
    EXPECT_FALSE(state.isKeyDown(49)) << c.what;  // Space stays up
    EXPECT_EQ(state.modifierFlags(), c.flags) << c.what;
    for (unsigned key : c.keys) release(key);
    for (std::uint16_t key : c.down) EXPECT_FALSE(state.isKeyDown(key)) << c.what << " " << key;
    EXPECT_EQ(state.modifierFlags(), 0u) << c.what;
  }
}

// After one tap, Caps Lock's key 57 reads as up but the capsLock flag stays set; the second tap
// clears it and leaves the server with Caps Lock off.
TEST_F(KeyboardStateTest, CapsLockIsOnUntilPressedAgain) {
  KeyboardState& state = KeyboardState::shared();
  tap(KEY_CAPSLOCK);
  EXPECT_FALSE(state.isKeyDown(57));
  EXPECT_EQ(state.modifierFlags(), ModifierFlag::capsLock);
  tap(KEY_CAPSLOCK);
  EXPECT_EQ(state.modifierFlags(), 0u);
}

}  // namespace
