#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// Pieces of the JSON form shared by the stored records of the history and the dictionary.
namespace tolvane::StoreCodec {

// Dates are stored as seconds, with fraction, since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime& date);
// Absent for a number that is no representable date (not finite, or beyond the millisecond range).
std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds);

// Ids are written as 36 upper-case hexadecimal digits and hyphens in the 8-4-4-4-12 grouping.
QString uuidText(const QUuid& id);
// Reads that form in either case; anything else (braces, other lengths) is absent.
std::optional<QUuid> uuidFromText(const QString& text);

// Strict member reads of a JSON object: absent when the member is missing or of another kind.
std::optional<QString> stringMember(const nlohmann::json& object, const char* name);
// An integer or a floating-point number; never a Boolean.
std::optional<double> numberMember(const nlohmann::json& object, const char* name);
std::optional<QUuid> uuidMember(const nlohmann::json& object, const char* name);
std::optional<QDateTime> dateMember(const nlohmann::json& object, const char* name);

// Parses JSON text without throwing; a discarded value when it is no JSON.
nlohmann::json parse(const QByteArray& bytes);
// Compact JSON text; absent when the value holds a number JSON cannot carry (NaN, infinity).
std::optional<QByteArray> serialize(const nlohmann::json& value);
// The same, appended to `out`; false (and `out` as it was or longer) when it cannot be written.
bool appendSerialized(const nlohmann::json& value, QByteArray& out);

// A JSON array of records, each written by `Record::toJsonValue`. Written record by record, so
// that a long list never stands as a whole JSON value in memory.
template <class Record>
std::optional<QByteArray> encodeList(const QList<Record>& records) {
  QByteArray text("[");
  for (const auto& record : records) {
    if (text.size() > 1) text += ',';
    if (!appendSerialized(record.toJsonValue(), text)) return std::nullopt;
  }
  text += ']';
  return text;
}

// Parses a JSON array, handing each element to `element` as soon as it is read and dropping it
// from the parsed value; false when the text is no JSON array or `element` refused one.
bool parseArray(const QByteArray& bytes, const std::function<bool(const nlohmann::json&)>& element);

// The whole list, each element read by `Record::fromJsonValue`; absent when any part fails.
template <class Record>
std::optional<QList<Record>> decodeList(const QByteArray& bytes) {
  QList<Record> records;
  const bool read = parseArray(bytes, [&records](const nlohmann::json& item) {
    auto record = Record::fromJsonValue(item);
    if (!record) return false;
    records.append(std::move(*record));
    return true;
  });
  if (!read) return std::nullopt;
  return records;
}

}  // namespace tolvane::StoreCodec
