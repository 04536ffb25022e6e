#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>
#include <optional>

namespace tolvane {

// One dictation result.
//
// JSON form: {"id": upper-case UUID text, "text", "rawText", "duration": seconds,
// "date": seconds since 2001-01-01 00:00:00 UTC}; all five members are required when reading.
struct HistoryEntry {
  QUuid id;
  QString text;     // the text that was typed
  QString rawText;  // the recognised text before any rewrite
  double duration = 0;
  QDateTime date;

  nlohmann::json toJsonValue() const;
  static std::optional<HistoryEntry> fromJsonValue(const nlohmann::json& value);

  // A JSON array of entries; absent when an entry cannot be written (a non-finite number).
  static std::optional<QByteArray> encodeList(const QList<HistoryEntry>& entries);
  // The whole list, or absent when any part of it does not read.
  static std::optional<QList<HistoryEntry>> decodeList(const QByteArray& json);

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::HistoryEntry)
