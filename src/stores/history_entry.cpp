/*
 * Converts one dictation record to and from its JSON object. All the checks on member kinds, ids
 * and dates are done by StoreCodec. Whole lists go through StoreCodec's streaming encoder and
 * decoder.
 */
#include "stores/history_entry.h"

#include "stores/store_codec.h"

namespace tolvane {

nlohmann::json HistoryEntry::toJsonValue() const {
  // QString::toStdString yields UTF-8, and the id is written upper-case through uuidText.
  return {{"id", StoreCodec::uuidText(id).toStdString()},
          {"text", text.toStdString()},
          {"rawText", rawText.toStdString()},
          {"duration", duration},
          {"date", StoreCodec::secondsSinceReferenceDate(date)}};
}

std::optional<HistoryEntry> HistoryEntry::fromJsonValue(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = StoreCodec::uuidMember(value, "id");
  auto text = StoreCodec::stringMember(value, "text");
  auto rawText = StoreCodec::stringMember(value, "rawText");
  auto duration = StoreCodec::numberMember(value, "duration");
  auto date = StoreCodec::dateMember(value, "date");
  // A single member that is missing or malformed rejects the entry. Inside decodeList, that
  // rejects the whole list.
  if (!id || !text || !rawText || !duration || !date) return std::nullopt;
  return HistoryEntry{*id, std::move(*text), std::move(*rawText), *duration, std::move(*date)};
}

std::optional<QByteArray> HistoryEntry::encodeList(const QList<HistoryEntry>& entries) {
  return StoreCodec::encodeList(entries);
}

std::optional<QList<HistoryEntry>> HistoryEntry::decodeList(const QByteArray& json) {
  return StoreCodec::decodeList<HistoryEntry>(json);
}

}  // namespace tolvane
