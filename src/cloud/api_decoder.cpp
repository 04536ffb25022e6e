/*
 * Decodes the service's answers. JSON bodies are refused when nested too deep, then parsed into a
 * tree by parseAnswer (failures become decoding ApiErrors) or streamed into a SAX reader by
 * readAnswer. FieldReader indexes an object by its keys turned from snake_case into camelCase, so
 * fields are asked for by camelCase name. Its typed getters throw DecodingFailure messages that
 * name the field's wire spelling again. Dates go through parseServiceDate, which tries RFC 3339
 * with a fraction, then without one, then a bare local time read as China time. Every date is
 * returned in UTC.
 */
#include "cloud/api_decoder.h"

#include <QTimeZone>

#include "platform/json_value.h"

namespace tolvane::api {
namespace {

// The wire form of a field name, for messages: "accessToken" -> "access_token".
QString wireName(const char* field) {
  // Only ASCII capitals change, so "accessToken" gives "access_token". A field decoded from
  // "user_ID" as "userId" is reported as "user_id".
  QString name;
  for (const char* c = field; *c; ++c) {
    if (*c >= 'A' && *c <= 'Z') {
      name += '_';
      name += QChar(*c - 'A' + 'a');
    } else {
      name += QChar(*c);
    }
  }
  return name;
}

class Scanner {
 public:
  explicit Scanner(QStringView text) : text_(text) {}

  // Digits are consumed as they are read, so a failure leaves the cursor partway; every caller
  // abandons the scanner on failure.
  bool digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      // isDigit also accepts non-ASCII digits, and the check against '9' narrows it to '0' through
      // '9'.
      if (pos_ >= text_.size() || !text_[pos_].isDigit() || text_[pos_].unicode() > '9') {
        return false;
      }
      value = value * 10 + (text_[pos_++].unicode() - '0');
    }
    return true;
  }
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != QChar(c)) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == QChar(c); }
  bool atEnd() const { return pos_ == text_.size(); }
  // One or more digits as milliseconds (truncated below a millisecond).
  bool fraction(int& milliseconds) {
    int count = 0;
    milliseconds = 0;
    while (pos_ < text_.size() && text_[pos_].unicode() >= '0' && text_[pos_].unicode() <= '9') {
      // Only the first three digits count and the rest are consumed and ignored: ".123456" gives
      // 123.
      if (count < 3) milliseconds = milliseconds * 10 + (text_[pos_].unicode() - '0');
      ++count;
      ++pos_;
    }
    // Short fractions are scaled up: ".5" gives 500, ".05" gives 50.
    for (int i = count; i < 3; ++i) milliseconds *= 10;
    return count > 0;
  }

 private:
  QStringView text_;
  qsizetype pos_ = 0;
};

// "yyyy-MM-ddTHH:mm:ss"; the date and time must exist.
std::optional<std::pair<QDate, QTime>> dateAndTime(Scanner& s) {
  int year, month, day, hour, minute, second;
  if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') ||
      !s.digits(2, day) || !s.literal('T') || !s.digits(2, hour) || !s.literal(':') ||
      !s.digits(2, minute) || !s.literal(':') || !s.digits(2, second)) {
    return std::nullopt;
  }
  const QDate date(year, month, day);
  const QTime time(hour, minute, second);
  // QDate refuses a nonexistent day such as a thirtieth of February. QTime refuses hour 24 and
  // second 60, so a leap second is no date.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return std::pair{date, time};
}

// RFC 3339 internet date-time; with or without a fractional part, as asked.
std::optional<QDateTime> internetDate(const QString& text, bool withFraction) {
  Scanner s(text);
  auto dt = dateAndTime(s);
  if (!dt) return std::nullopt;
  int milliseconds = 0;
  // Without a fraction a '.' stays unread and fails at the offset step, which is how the two
  // passes of parseServiceDate stay apart.
  if (withFraction && !(s.literal('.') && s.fraction(milliseconds))) return std::nullopt;
  int offsetSeconds = 0;
  if (!s.literal('Z')) {
    // The sign is looked at before it is consumed, since the two literal calls below only say that
    // one of them matched.
    const bool negative = s.peek('-');
    if (!s.literal('+') && !s.literal('-')) return std::nullopt;
    int hours, minutes;
    if (!s.digits(2, hours) || !s.literal(':') || !s.digits(2, minutes) || hours > 23 ||
        minutes > 59) {
      return std::nullopt;
    }
    // "+05:30" gives 19800 seconds and "-08:00" gives -28800.
    offsetSeconds = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
  }
  if (!s.atEnd()) return std::nullopt;
  // Offsets beyond what a time zone can be (±14:00) are no date, not a date taken as UTC.
  const QTimeZone zone(offsetSeconds);
  if (!zone.isValid()) return std::nullopt;
  QDateTime result(dt->first, dt->second.addMSecs(milliseconds), zone);
  if (!result.isValid()) return std::nullopt;
  // Returned in UTC whatever offset was written, so decoded dates compare alike.
  return result.toUTC();
}

// Only the bare "yyyy-MM-ddTHH:mm:ss" form, with nothing after it, is read here.
std::optional<QDateTime> chinaLocalDate(const QString& text) {
  Scanner s(text);
  auto dt = dateAndTime(s);
  if (!dt || !s.atEnd()) return std::nullopt;
  // Built once. When the zone database lacks Asia/Shanghai, a fixed +08:00 offset stands in.
  static const QTimeZone china = [] {
    QTimeZone zone("Asia/Shanghai");
    return zone.isValid() ? zone : QTimeZone(8 * 3600);
  }();
  return QDateTime(dt->first, dt->second, china).toUTC();
}

}  // namespace

QString DecodingMessage::notJson() {
  return QStringLiteral("数据不是有效的 JSON");
}

QString DecodingMessage::notAnObject() {
  return QStringLiteral("数据格式不正确：应为 JSON 对象");
}

QString DecodingMessage::missingKey(const QString& key) {
  return QStringLiteral("缺少键 \"%1\"").arg(key);
}

QString DecodingMessage::nullValue(const QString& key) {
  return QStringLiteral("键 \"%1\" 的值为 null").arg(key);
}

QString DecodingMessage::kindMismatch(const QString& key, const QString& expected) {
  return QStringLiteral("键 \"%1\" 的类型不匹配，应为%2").arg(key, expected);
}

QString DecodingMessage::tooLarge() {
  return QStringLiteral("数据超过大小上限");
}

QString DecodingMessage::tooDeep() {
  return QStringLiteral("数据嵌套层数过多");
}

Result<nlohmann::json> parseAnswer(const QByteArray& body) {
  // The same message fills both text fields of the error.
  const auto failure = [](const QString& text) {
    return ApiError{ApiError::Kind::decoding, text, text};
  };
  // Depth is checked on the raw bytes before the parser sees them.
  if (isJsonNestedDeeperThan(std::string_view(body.constData(), body.size()))) {
    return failure(DecodingMessage::tooDeep());
  }
  // With exceptions turned off, invalid JSON yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return failure(DecodingMessage::notJson());
  return json;
}

// False when the body is too deep; otherwise the result is sax_parse's, which also depends on how
// the reader's callbacks answer.
bool readAnswer(const QByteArray& body, nlohmann::json::json_sax_t& reader) {
  const std::string_view text(body.constData(), std::size_t(body.size()));
  if (isJsonNestedDeeperThan(text)) return false;
  return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader);
}

// Underscores at either end are kept and runs inside collapse. Parts are lowered and later ones
// capitalised, so "_access_token_" becomes "_accessToken_" and "user__ID" becomes "userId". A key
// of one part, such as "ID" or "user_", comes back unchanged, case included.
std::string convertFromSnakeCase(const std::string& key) {
  const auto first = key.find_first_not_of('_');
  if (first == std::string::npos) return key;
  const auto last = key.find_last_not_of('_');
  const std::string core = key.substr(first, last - first + 1);

  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= core.size()) {
    const auto end = core.find('_', start);
    const std::string part = core.substr(start, end == std::string::npos ? end : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() <= 1) return key;

  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string joined = lower(parts[0]);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string part = lower(parts[i]);
    // Empty parts were never kept, so `part[0]` always exists.
    part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    joined += part;
  }
  return key.substr(0, first) + joined + key.substr(last + 1);
}

std::optional<QDateTime> parseServiceDate(const QString& text) {
  // The order picks the form: "…:ss.250Z" matches the first pass, "…:ssZ" the second, and "…:ss"
  // with no zone only the third.
  if (auto date = internetDate(text, true)) return date;
  if (auto date = internetDate(text, false)) return date;
  return chinaLocalDate(text);
}

// Pointers into `object` are kept, so the object must outlive the reader. Two keys that convert to
// the same name leave the one met later in iteration.
FieldReader::FieldReader(const nlohmann::json& object) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    fields_[convertFromSnakeCase(it.key())] = &it.value();
  }
}

const nlohmann::json* FieldReader::find(const char* field) const {
  const auto it = fields_.find(field);
  return it == fields_.end() ? nullptr : it->second;
}

// A missing key and a null value both throw, naming the wire spelling: "accessToken" is reported
// as "access_token".
const nlohmann::json& FieldReader::required(const char* field) const {
  const nlohmann::json* value = find(field);
  if (!value) throw DecodingFailure{DecodingMessage::missingKey(wireName(field))};
  if (value->is_null()) throw DecodingFailure{DecodingMessage::nullValue(wireName(field))};
  return *value;
}

DecodingFailure FieldReader::mismatch(const char* field, const char* expected) {
  return DecodingFailure{
      DecodingMessage::kindMismatch(wireName(field), QString::fromUtf8(expected))};
}

QString FieldReader::string(const char* field) const {
  const nlohmann::json& value = required(field);
  if (!value.is_string()) throw mismatch(field, "文本");
  return QString::fromStdString(value.get<std::string>());
}

std::int64_t FieldReader::integer(const char* field) const {
  const nlohmann::json& value = required(field);
  // Any JSON number passes this check, and jsonInteger then decides. Its empty result is refused
  // with a message of its own.
  if (!value.is_number()) throw mismatch(field, "整数");
  const auto n = jsonInteger(value);
  if (!n)
    throw DecodingFailure{QStringLiteral("键 \"%1\" 的数值不是范围内的整数").arg(wireName(field))};
  return *n;
}

bool FieldReader::boolean(const char* field) const {
  const nlohmann::json& value = required(field);
  if (!value.is_boolean()) throw mismatch(field, "布尔值");
  return value.get<bool>();
}

QDateTime FieldReader::date(const char* field) const {
  // A date that is not text throws the text mismatch first; unparsable text throws with the text
  // itself.
  const QString text = string(field);
  if (auto date = parseServiceDate(text)) return *date;
  throw DecodingFailure{QStringLiteral("Invalid date: ") + text};
}

std::optional<QString> FieldReader::optionalString(const char* field) const {
  const nlohmann::json* value = find(field);
  // Absence and null give no value, but a present value of the wrong kind still throws.
  if (!value || value->is_null()) return std::nullopt;
  return string(field);
}

std::optional<QDateTime> FieldReader::optionalDate(const char* field) const {
  const nlohmann::json* value = find(field);
  // As with optionalString: only absence or null give no value, and unparsable text still throws.
  if (!value || value->is_null()) return std::nullopt;
  return date(field);
}

}  // namespace tolvane::api
