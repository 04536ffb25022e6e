#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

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

// A JSON array of records, each written by `Record::toJsonValue`.
template <class Record>
std::optional<QByteArray> encodeList(const QList<Record>& records) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& record : records) array.push_back(record.toJsonValue());
  return serialize(array);
}

// The whole list, each element read by `Record::fromJsonValue`; absent when any part fails.
template <class Record>
std::optional<QList<Record>> decodeList(const QByteArray& bytes) {
  const nlohmann::json array = parse(bytes);
  if (!array.is_array()) return std::nullopt;
  QList<Record> records;
  records.reserve(static_cast<qsizetype>(array.size()));
  for (const auto& item : array) {
    auto record = Record::fromJsonValue(item);
    if (!record) return std::nullopt;
    records.append(std::move(*record));
  }
  return records;
}

}  // namespace tolvane::StoreCodec
