/*
 * Reads and writes the stored JSON pieces shared by the history and the dictionary: dates, ids,
 * strict member reads, and whole arrays. Writing refuses NaN and infinity, which JSON cannot
 * carry. Reading never throws: parse errors yield a discarded value or a false result. Lists are
 * written and read element by element, so a long list never exists as one JSON value.
 */
#include "stores/store_codec.h"

#include <QTimeZone>

#include <cmath>

namespace tolvane::StoreCodec {
namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 kReferenceDateMSecs = 978307200000;

// Integer kinds are always finite, so only floats are tested. Arrays and objects are searched
// recursively through their values.
bool hasOnlyFiniteNumbers(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!hasOnlyFiniteNumbers(item)) return false;
    }
  }
  return true;
}

}  // namespace

double secondsSinceReferenceDate(const QDateTime& date) {
  // Example: 2001-01-01 00:00:01.500 UTC gives 1500 ms past the reference, so 1.5.
  return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

std::optional<QDateTime> dateFromSecondsSinceReferenceDate(double seconds) {
  // Example: 1.5 s rounds to 1500 ms, which becomes 978307201500 ms since the Unix epoch.
  const double msecs = std::round(seconds * 1000.0);
  // Well inside qint64 and the range QDateTime can hold.
  constexpr double kLimit = 8e15 * 1000.0;
  if (!std::isfinite(msecs) || std::fabs(msecs) > kLimit) return std::nullopt;
  QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs) + kReferenceDateMSecs,
                                                  QTimeZone::utc());
  if (!date.isValid()) return std::nullopt;
  return date;
}

QString uuidText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
  // The check here enforces the 8-4-4-4-12 layout, so the braced and other forms that
  // QUuid::fromString would take are refused.
  if (text.size() != 36) return std::nullopt;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphenPlace ? c != '-' : !hex) return std::nullopt;
  }
  return QUuid::fromString(text);
}

std::optional<QString> stringMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<double> numberMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  // nlohmann's is_number covers signed, unsigned and float values but not Booleans; integers
  // convert to double.
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<QUuid> uuidMember(const nlohmann::json& object, const char* name) {
  const auto text = stringMember(object, name);
  if (!text) return std::nullopt;
  return uuidFromText(*text);
}

std::optional<QDateTime> dateMember(const nlohmann::json& object, const char* name) {
  const auto seconds = numberMember(object, name);
  if (!seconds) return std::nullopt;
  return dateFromSecondsSinceReferenceDate(*seconds);
}

nlohmann::json parse(const QByteArray& bytes) {
  // With exceptions off, malformed text yields a discarded value rather than a throw.
  return nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

std::optional<QByteArray> serialize(const nlohmann::json& value) {
  QByteArray text;
  if (!appendSerialized(value, text)) return std::nullopt;
  return text;
}

bool appendSerialized(const nlohmann::json& value, QByteArray& out) {
  // This check comes first because dump would write a non-finite number as null rather than fail.
  if (!hasOnlyFiniteNumbers(value)) return false;
  try {
    // dump throws on a string that is not valid UTF-8; `out` is appended only after it succeeds,
    // so a failure leaves `out` unchanged.
    const std::string text = value.dump();
    out.append(text.data(), qsizetype(text.size()));
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool parseArray(const QByteArray& bytes,
                const std::function<bool(const nlohmann::json&)>& element) {
  bool isArray = false;
  bool refused = false;
  const nlohmann::json::parser_callback_t take = [&](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    // The top-level array is reported at depth 0 and its elements at depth 1. Any other top-level
    // kind leaves isArray false, so nothing is handed on.
    if (depth == 0 && event == Event::array_start) isArray = true;
    if (!isArray || depth != 1) return true;
    // An element is complete when it ends (or, being no container, as it is read).
    if (event != Event::value && event != Event::object_end && event != Event::array_end) {
      return true;
    }
    // After one refusal, parsing continues to the end, but no further elements are handed on.
    if (!refused && !element(parsed)) refused = true;
    return false;  // dropped from the parsed value
  };
  const nlohmann::json array = nlohmann::json::parse(bytes.begin(), bytes.end(), take, false);
  // A parse error makes the result a discarded value, so is_array catches it along with any
  // top-level kind other than an array.
  return array.is_array() && isArray && !refused;
}

}  // namespace tolvane::StoreCodec
