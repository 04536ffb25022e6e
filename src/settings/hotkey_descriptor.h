#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/modifier_flags.h"

namespace tolvane {

// A hotkey: a virtual key code and modifier flags. Stored as JSON {"keyCode": .., "modifiers": ..}.
struct HotkeyDescriptor {
  static constexpr std::uint16_t fnKeyCode = 63;
  static constexpr std::uint16_t leftOptionKeyCode = 58;

  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;

  // Modifier symbols (⌃⌥⇧⌘) followed by the key name, or "Fn" for the Fn key alone.
  QString displayString() const;
  // The key's name, or "Key" followed by the code in decimal.
  static QString keyName(std::uint16_t keyCode);

  nlohmann::json toJsonValue() const;
  QByteArray toJson() const;
  // Both members are required; a value out of range or of another kind fails the whole
  // descriptor. Other members are ignored.
  static std::optional<HotkeyDescriptor> fromJsonValue(const nlohmann::json& value);
  static std::optional<HotkeyDescriptor> fromJson(const QByteArray& bytes);
  // An absent optional descriptor is the JSON text null.
  static QByteArray optionalToJson(const std::optional<HotkeyDescriptor>& descriptor);

  friend bool operator==(const HotkeyDescriptor&, const HotkeyDescriptor&) = default;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::HotkeyDescriptor)
