#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/api_result.h"

namespace tolvane::api {

// The service's snake_case keys as field names: "access_token" -> "accessToken". A key with a
// single part between its leading and trailing underscores is kept as it is.
std::string convertFromSnakeCase(const std::string& key);

// A date as the service writes it, tried in this order: RFC 3339 with fractional seconds,
// RFC 3339 without them, and "yyyy-MM-dd'T'HH:mm:ss" in China Standard Time. Nothing else.
std::optional<QDateTime> parseServiceDate(const QString& text);

// The descriptions of decoding failures, shared by every reader of the service's answers.
namespace DecodingMessage {
QString notJson();
QString notAnObject();
QString missingKey(const QString& key);
QString nullValue(const QString& key);
QString kindMismatch(const QString& key, const QString& expected);
QString tooLarge();
QString tooDeep();
}  // namespace DecodingMessage

// An answer's JSON text parsed, or the decoding error: not JSON, or nested deeper than any record
// of the service (kMaxJsonDepth).
Result<nlohmann::json> parseAnswer(const QByteArray& body);

// An answer's JSON text handed to `reader` as it is read, without building the document, for
// long answers read straight into their records. False when it is not JSON, nested deeper than
// parseAnswer allows, or the reader stopped.
bool readAnswer(const QByteArray& body, nlohmann::json::json_sax_t& reader);

// Thrown inside a record's decoder and turned into its ApiError at the record's boundary.
struct DecodingFailure {
  QString description;
};

// Reads the fields of one JSON object after the key rule. Every read throws DecodingFailure
// when the field is missing, null or of another kind; the optional reads accept missing or null.
class FieldReader {
 public:
  explicit FieldReader(const nlohmann::json& object);

  QString string(const char* field) const;
  std::int64_t integer(const char* field) const;
  bool boolean(const char* field) const;
  QDateTime date(const char* field) const;

  std::optional<QString> optionalString(const char* field) const;
  std::optional<QDateTime> optionalDate(const char* field) const;

  // Each element of the array under `field` must be an object, read with `element`.
  template <class T>
  QList<T> array(const char* field, const std::function<T(const FieldReader&)>& element) const {
    const nlohmann::json& value = required(field);
    if (!value.is_array()) throw mismatch(field, "数组");
    QList<T> result;
    for (const auto& item : value) {
      if (!item.is_object()) throw mismatch(field, "对象数组");
      result.append(element(FieldReader(item)));
    }
    return result;
  }

  // A field's value when it reads, else the fallback: failures are dropped.
  template <class T>
  static T orDefault(const std::function<T()>& read, T fallback) {
    try {
      return read();
    } catch (const DecodingFailure&) {
      return fallback;
    }
  }

 private:
  const nlohmann::json* find(const char* field) const;
  const nlohmann::json& required(const char* field) const;
  static DecodingFailure mismatch(const char* field, const char* expected);

  std::map<std::string, const nlohmann::json*> fields_;
};

// Parses `body` as a JSON object and runs `read` over it; any failure becomes a decoding error.
template <class T>
Result<T> decodeObject(const QByteArray& body, const std::function<T(const FieldReader&)>& read) {
  const auto parsed = parseAnswer(body);
  if (!parsed) return parsed.error();
  auto failure = [](const QString& text) { return ApiError{ApiError::Kind::decoding, text, text}; };
  if (!parsed->is_object()) return failure(DecodingMessage::notAnObject());
  try {
    return read(FieldReader(parsed.value()));
  } catch (const DecodingFailure& error) {
    return failure(error.description);
  }
}

}  // namespace tolvane::api
