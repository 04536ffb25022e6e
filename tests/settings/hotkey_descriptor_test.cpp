/*
 * Tests HotkeyDescriptor, a 16-bit key code paired with a 64-bit modifier mask. The tests cover
 * its display label, the table of key names behind it, and its encoding to and from JSON bytes,
 * including an optional form where null means no hotkey. Each test is table driven, and each
 * failure reports its input.
 */
#include "settings/hotkey_descriptor.h"

#include <gtest/gtest.h>

using namespace tolvane;
namespace M = ModifierFlag;

namespace {

TEST(HotkeyDescriptorTest, DisplayString) {
  struct Case {
    std::uint16_t keyCode;
    std::uint64_t modifiers;
    const char* label;
  };
  // The label is the modifier symbols in the fixed order ⌃⌥⇧⌘, followed by the key name. For
  // example, key 0 with all four modifiers gives "⌃⌥⇧⌘A", whatever order the flags are combined
  // in. Codes without a name give "Key" plus the decimal code, and the function and capsLock flags
  // add no symbol.
  const Case cases[] = {
      {63, 0, "Fn"},
      {63, M::command, "⌘Fn"},
      {58, 0, "⌥"},
      {49, M::shift | M::command, "⇧⌘Space"},
      {0, M::command | M::shift | M::option | M::control, "⌃⌥⇧⌘A"},
      {10, 0, "Key10"},
      {65535, 0, "Key65535"},
      {36, M::function, "Return"},
      {36, M::capsLock, "Return"},
      {42, M::control, "⌃\\"},
      {50, 0, "`"},
      {117, 0, "⌦"},
      {111, M::option, "⌥F12"},
      {105, 0, "Key105"},  // F13 has no name
      {82, 0, "Key82"},    // keypad keys have none either
  };
  for (const auto& c : cases) {
    EXPECT_EQ((HotkeyDescriptor{c.keyCode, c.modifiers}.displayString()),
              QString::fromUtf8(c.label))
        << c.keyCode << " / " << c.modifiers;
  }
}

TEST(HotkeyDescriptorTest, TheKeyNameTableHas84EntriesAndSharedModifierSymbols) {
  int named = 0;
  // The counter is an int because a 16-bit counter would wrap after 0xFFFF, and the loop would
  // never end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    const QString name = HotkeyDescriptor::keyName(static_cast<std::uint16_t>(code));
    if (name != "Key" + QString::number(code)) ++named;
  }
  // A name counts as present whenever it differs from the "Key" plus number fallback.
  EXPECT_EQ(named, 84);
  // Each pair must share its name, so a left key and its right key display alike.
  const std::pair<std::uint16_t, std::uint16_t> sides[] = {{54, 55}, {56, 60}, {58, 61}, {59, 62}};
  for (const auto& [left, right] : sides) {
    EXPECT_EQ(HotkeyDescriptor::keyName(left), HotkeyDescriptor::keyName(right));
  }
}

TEST(HotkeyDescriptorTest, DecodingFromJson) {
  struct Case {
    const char* json;
    std::optional<HotkeyDescriptor> expected;
  };
  // Both fields are required, in any order, and extra fields are ignored. keyCode must be a number
  // with no fraction in 0 to 65535, so 63.0 is accepted and 63.5 is not. modifiers may reach
  // 2^64-1 but may not be negative. Strings, booleans and null are rejected, as are non-object
  // JSON, text that is not JSON, and empty bytes.
  const Case cases[] = {
      {R"({"keyCode":63,"modifiers":0})", HotkeyDescriptor{63, 0}},
      {R"({"modifiers":1048576,"keyCode":49,"extra":"ignored"})", HotkeyDescriptor{49, 0x100000}},
      {R"({"keyCode":65535,"modifiers":18446744073709551615})",
       HotkeyDescriptor{65535, 18446744073709551615ull}},
      {R"({"keyCode":63.0,"modifiers":0})", HotkeyDescriptor{63, 0}},
      {R"({"keyCode":63})", std::nullopt},
      {R"({"modifiers":0})", std::nullopt},
      {R"({"keyCode":70000,"modifiers":0})", std::nullopt},
      {R"({"keyCode":-1,"modifiers":0})", std::nullopt},
      {R"({"keyCode":63,"modifiers":-1})", std::nullopt},
      {R"({"keyCode":63.5,"modifiers":0})", std::nullopt},
      {R"({"keyCode":"63","modifiers":0})", std::nullopt},
      {R"({"keyCode":63,"modifiers":null})", std::nullopt},
      {R"({"keyCode":true,"modifiers":0})", std::nullopt},
      {"null", std::nullopt},
      {"[63,0]", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HotkeyDescriptor::fromJson(QByteArray(c.json)), c.expected) << c.json;
  }
}

TEST(HotkeyDescriptorTest, JsonRoundTripAndEquality) {
  const HotkeyDescriptor hotkey{49, M::shift | M::command | M::function};
  // Encoding and then decoding gives back an equal descriptor, both for toJson and for the
  // optional encoding of a set hotkey.
  EXPECT_EQ(HotkeyDescriptor::fromJson(hotkey.toJson()), hotkey);
  EXPECT_EQ(HotkeyDescriptor::optionalToJson(std::nullopt), QByteArray("null"));
  EXPECT_EQ(HotkeyDescriptor::fromJson(HotkeyDescriptor::optionalToJson(hotkey)), hotkey);
  // Equality compares both fields, so a change in either one makes two descriptors different.
  EXPECT_NE((HotkeyDescriptor{49, 0}), (HotkeyDescriptor{49, M::shift}));
  EXPECT_NE((HotkeyDescriptor{49, 0}), (HotkeyDescriptor{48, 0}));
}

}  // namespace
