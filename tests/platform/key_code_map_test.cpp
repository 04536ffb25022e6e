/*
 * Tests KeyCodeMap, which converts the stored key codes (called mac in the cases) to Linux evdev
 * codes and X keycodes and back. An X keycode is always the evdev code plus 8. A code with no
 * counterpart comes back as an empty optional.
 */
#include "platform/key_code_map.h"

#include <linux/input-event-codes.h>

#include <set>

#include <gtest/gtest.h>

#include "settings/hotkey_descriptor.h"

using namespace tolvane;

namespace {

TEST(KeyCodeMapTest, TranslatesBothWays) {
  // Pairs of stored code and evdev code, covering letters, digits, editing keys, arrows, each left
  // and right modifier, function keys and the keypad.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {
      {0, KEY_A},          {6, KEY_Z},          {12, KEY_Q},         {29, KEY_0},
      {18, KEY_1},         {25, KEY_9},         {50, KEY_GRAVE},     {42, KEY_BACKSLASH},
      {36, KEY_ENTER},     {76, KEY_KPENTER},   {51, KEY_BACKSPACE}, {117, KEY_DELETE},
      {53, KEY_ESC},       {49, KEY_SPACE},     {123, KEY_LEFT},     {126, KEY_UP},
      {63, KEY_RIGHTCTRL}, {59, KEY_LEFTCTRL},  {58, KEY_LEFTALT},   {61, KEY_RIGHTALT},
      {55, KEY_LEFTMETA},  {54, KEY_RIGHTMETA}, {56, KEY_LEFTSHIFT}, {60, KEY_RIGHTSHIFT},
      {57, KEY_CAPSLOCK},  {122, KEY_F1},       {111, KEY_F12},      {105, KEY_F13},
      {90, KEY_F20},       {82, KEY_KP0},       {92, KEY_KP9},       {65, KEY_KPDOT},
      {75, KEY_KPSLASH},   {81, KEY_KPEQUAL},
  };
  for (const auto& [mac, evdev] : cases) {
    EXPECT_EQ(KeyCodeMap::toEvdev(mac), evdev) << mac;
    EXPECT_EQ(KeyCodeMap::fromEvdev(evdev), mac) << evdev;
    // For example, KEY_A is evdev 30, so its X keycode is 38.
    EXPECT_EQ(KeyCodeMap::toXKeycode(mac), evdev + 8u) << mac;
    EXPECT_EQ(KeyCodeMap::fromXKeycode(evdev + 8u), mac) << evdev;
  }
}

// Walks stored codes 0 to 127, skipping any whose name is only the "Key<n>" fallback. Code 62 must
// map to nothing. Each other named code needs its own evdev code that maps back to it.
TEST(KeyCodeMapTest, EveryNamedKeyButRightControlHasAKeyOfItsOwn) {
  std::set<std::uint16_t> evdevCodes;
  for (std::uint16_t mac = 0; mac < 128; ++mac) {
    const QString name = HotkeyDescriptor::keyName(mac);
    if (name == QStringLiteral("Key") + QString::number(mac)) continue;  // no name
    const auto evdev = KeyCodeMap::toEvdev(mac);
    if (mac == 62) {
      EXPECT_FALSE(evdev) << "the right Control key is Fn";
      continue;
    }
    ASSERT_TRUE(evdev) << mac << " " << name.toStdString();
    EXPECT_TRUE(evdevCodes.insert(*evdev).second) << "shared evdev code " << *evdev;
    EXPECT_EQ(KeyCodeMap::fromEvdev(*evdev), mac);
  }
  // 83 named codes, each with a distinct evdev code.
  EXPECT_EQ(evdevCodes.size(), 83u);
}

TEST(KeyCodeMapTest, UnknownCodesHaveNoCounterpart) {
  // Code 62 has no counterpart because stored code 63 takes the right Control key.
  EXPECT_FALSE(KeyCodeMap::toEvdev(62));
  EXPECT_FALSE(KeyCodeMap::toEvdev(71));  // keypad Clear
  EXPECT_FALSE(KeyCodeMap::toEvdev(0xffff));
  EXPECT_FALSE(KeyCodeMap::fromEvdev(KEY_RESERVED));
  EXPECT_FALSE(KeyCodeMap::fromEvdev(KEY_VOLUMEUP));
  EXPECT_FALSE(KeyCodeMap::fromXKeycode(0));
  // X keycodes below 8 have no evdev code under the plus-8 rule, and 256 is past the 8-bit X
  // keycode range.
  EXPECT_FALSE(KeyCodeMap::fromXKeycode(7));
  EXPECT_FALSE(KeyCodeMap::fromXKeycode(256));
}

}  // namespace
