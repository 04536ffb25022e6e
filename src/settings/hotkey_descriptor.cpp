/*
 * Turns a hotkey into a label for display and into and out of JSON. keyName looks codes up in a
 * table built on first use and falls back to "Key" plus the decimal code. displayString puts
 * modifier symbols in a fixed order before that name. Parsing goes from bytes through a parse that
 * does not throw into fromJsonValue, which range-checks both members and fails the whole
 * descriptor on any bad one.
 */
#include "hotkey_descriptor.h"

#include <limits>
#include <unordered_map>

#include "platform/json_value.h"

namespace tolvane {
namespace {

const std::unordered_map<std::uint16_t, const char*>& keyNames() {
  // A function-local static, so the map is built once, on the first call, and C++ makes that first
  // build thread-safe. Left and right modifier keys share a symbol, so a label cannot tell them
  // apart.
  static const std::unordered_map<std::uint16_t, const char*> names = {
      // Letters
      {0, "A"},
      {11, "B"},
      {8, "C"},
      {2, "D"},
      {14, "E"},
      {3, "F"},
      {5, "G"},
      {4, "H"},
      {34, "I"},
      {38, "J"},
      {40, "K"},
      {37, "L"},
      {46, "M"},
      {45, "N"},
      {31, "O"},
      {35, "P"},
      {12, "Q"},
      {15, "R"},
      {1, "S"},
      {17, "T"},
      {32, "U"},
      {9, "V"},
      {13, "W"},
      {7, "X"},
      {16, "Y"},
      {6, "Z"},
      // Digits
      {29, "0"},
      {18, "1"},
      {19, "2"},
      {20, "3"},
      {21, "4"},
      {23, "5"},
      {22, "6"},
      {26, "7"},
      {28, "8"},
      {25, "9"},
      // Punctuation
      {27, "-"},
      {24, "="},
      {33, "["},
      {30, "]"},
      {42, "\\"},
      {41, ";"},
      {39, "'"},
      {43, ","},
      {47, "."},
      {44, "/"},
      {50, "`"},
      // Named keys
      {36, "Return"},
      {48, "Tab"},
      {49, "Space"},
      {51, "Delete"},
      {53, "Esc"},
      {63, "Fn"},
      {76, "Enter"},
      {117, "⌦"},
      {115, "Home"},
      {119, "End"},
      {116, "PageUp"},
      {121, "PageDown"},
      // Arrows
      {123, "←"},
      {124, "→"},
      {125, "↓"},
      {126, "↑"},
      // Modifier keys: left and right share a symbol
      {54, "⌘"},
      {55, "⌘"},
      {56, "⇧"},
      {57, "⇪"},
      {58, "⌥"},
      {59, "⌃"},
      {60, "⇧"},
      {61, "⌥"},
      {62, "⌃"},
      // Function keys
      {122, "F1"},
      {120, "F2"},
      {99, "F3"},
      {118, "F4"},
      {96, "F5"},
      {97, "F6"},
      {98, "F7"},
      {100, "F8"},
      {101, "F9"},
      {109, "F10"},
      {103, "F11"},
      {111, "F12"},
  };
  return names;
}

}  // namespace

QString HotkeyDescriptor::displayString() const {
  // Only the bare Fn key takes this shortcut; Fn with modifiers falls through and still reads "Fn"
  // from the table, e.g. keyCode 63 with control gives "⌃Fn".
  if (keyCode == fnKeyCode && modifiers == 0) return QStringLiteral("Fn");
  QString label;
  // The symbol order is fixed whatever the flag bits: control, option, shift, command. For
  // example, keyCode 0 with shift and command set gives "⇧⌘A".
  if (modifiers & ModifierFlag::control) label += QStringLiteral("⌃");
  if (modifiers & ModifierFlag::option) label += QStringLiteral("⌥");
  if (modifiers & ModifierFlag::shift) label += QStringLiteral("⇧");
  if (modifiers & ModifierFlag::command) label += QStringLiteral("⌘");
  return label + keyName(keyCode);
}

QString HotkeyDescriptor::keyName(std::uint16_t keyCode) {
  const auto& names = keyNames();
  const auto it = names.find(keyCode);
  if (it != names.end()) return QString::fromUtf8(it->second);
  // A code with no table entry, for example 200, gives "Key200".
  return QStringLiteral("Key") + QString::number(keyCode);
}

nlohmann::json HotkeyDescriptor::toJsonValue() const {
  return nlohmann::json{{"keyCode", keyCode}, {"modifiers", modifiers}};
}

QByteArray HotkeyDescriptor::toJson() const {
  return QByteArray::fromStdString(toJsonValue().dump());
}

std::optional<HotkeyDescriptor> HotkeyDescriptor::fromJsonValue(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto code = value.find("keyCode");
  const auto flags = value.find("modifiers");
  if (code == value.end() || flags == value.end()) return std::nullopt;
  // The bound of 65535 lets the cast below keep every accepted value exactly.
  const auto keyCode = jsonUnsigned(*code, std::numeric_limits<std::uint16_t>::max());
  const auto modifiers = jsonUnsigned(*flags);
  if (!keyCode || !modifiers) return std::nullopt;
  return HotkeyDescriptor{static_cast<std::uint16_t>(*keyCode), *modifiers};
}

std::optional<HotkeyDescriptor> HotkeyDescriptor::fromJson(const QByteArray& bytes) {
  // With no callback and exceptions turned off, malformed text yields a discarded value instead of
  // throwing.
  const auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return fromJsonValue(value);
}

QByteArray HotkeyDescriptor::optionalToJson(const std::optional<HotkeyDescriptor>& descriptor) {
  // Parsing this "null" text again gives no descriptor, because null is not an object, so an
  // absent hotkey survives a round trip.
  return descriptor ? descriptor->toJson() : QByteArrayLiteral("null");
}

}  // namespace tolvane
