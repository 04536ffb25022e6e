/*
 * Sends a recognised text to the cloud service for a rewrite or a translation and turns the reply
 * into text ready to type. optimize() and translate() check for a signed-in user, a non-blank text
 * and a valid endpoint, fill an OptimizeRequest and hand it to request(). request() serialises the
 * body, sends it through the ServiceConnection with the stored token and the settings' time-out,
 * and decodes the reply with decodeResponse(). The answer is then filtered to typable characters,
 * stripped by cleanAnswer() and bounded by longestAnswer(). Any step that fails returns the
 * caller's text, and secondsText() formats the time-out for the log.
 */
#include "dictation/online_llm_service.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "cloud/api_decoder.h"
#include "platform/log.h"
#include "platform/text.h"
#include "settings/app_settings.h"
#include "stores/user_dictionary.h"

namespace tolvane {
namespace {

// Both operations post to this one path; only the members of the body tell a rewrite from a
// translation.
const QString kPath = QStringLiteral("/ai/optimize");

std::string utf8(const QString& text) {
  return text.toStdString();
}

// The request time-out as a timer interval: no time at all for a value that is not positive, and
// at most what a timer holds.
std::chrono::milliseconds timeoutInterval(double seconds) {
  constexpr double longest = double(std::numeric_limits<int>::max());
  // For example, 2.5 s gives 2500 ms, and 1e7 s (1e10 ms) is capped at 2147483647 ms.
  const double ms = seconds * 1000.0;
  // The test is written as !(ms > 0) so that NaN, which fails every comparison, also gives zero,
  // as zero and negative values do.
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::lround(std::min(ms, longest)));
}

// The reply: both members are required and must be of their kind; other members are ignored.
struct OptimizeResponse {
  QString optimizedText;
  bool truncated = false;
};

// Why the member `key` is missing or not of its kind; nothing when it reads.
std::optional<QString> memberProblem(const nlohmann::json& object, const char* key,
                                     nlohmann::json::value_t kind, const char* kindName) {
  // The checks run in this order, so a member that is present but null is reported as null, not as
  // a mismatch of kind.
  const auto it = object.find(key);
  if (it == object.end()) return api::DecodingMessage::missingKey(QLatin1String(key));
  if (it->is_null()) return api::DecodingMessage::nullValue(QLatin1String(key));
  if (it->type() != kind) {
    return api::DecodingMessage::kindMismatch(QLatin1String(key), QString::fromUtf8(kindName));
  }
  return std::nullopt;
}

// The reply's record, or the description of why it does not read.
std::variant<OptimizeResponse, QString> decodeResponse(const QByteArray& body) {
  using nlohmann::json;
  const auto parsed = api::parseAnswer(body);
  // A parse failure carries its own description, and that becomes the reason.
  if (!parsed) return parsed.error().description;
  const json& value = parsed.value();
  if (!value.is_object()) return api::DecodingMessage::notAnObject();
  // The first problem found is returned, so only one reason is reported, and optimized_text is
  // checked before truncated.
  if (auto problem = memberProblem(value, "optimized_text", json::value_t::string, "文本")) {
    return *problem;
  }
  if (auto problem = memberProblem(value, "truncated", json::value_t::boolean, "布尔值")) {
    return *problem;
  }
  // Both members are known here to be present and of their kind, so at() and get<>() cannot throw.
  return OptimizeResponse{QString::fromStdString(value.at("optimized_text").get<std::string>()),
                          value.at("truncated").get<bool>()};
}

}  // namespace

nlohmann::json OnlineLLMService::OptimizeRequest::toJson() const {
  // Only text is always sent. A rewrite adds a style or a prompt and, when there is one, the
  // dictionary; a translation adds the target language.
  nlohmann::json json = {{"text", utf8(text)}};
  if (writingStyle) json["writing_style"] = utf8(*writingStyle);
  if (customPrompt) json["custom_prompt"] = utf8(*customPrompt);
  if (dictionary) json["dictionary"] = *dictionary;
  if (targetLanguage) json["target_language"] = utf8(*targetLanguage);
  return json;
}

OnlineLLMService& OnlineLLMService::shared() {
  // The client is allocated on the first call and never deleted.
  static OnlineLLMService* service =
      new OnlineLLMService(AppSettings::shared(), UserDictionary::shared());
  return *service;
}

OnlineLLMService::OnlineLLMService(AppSettings& settings, UserDictionary& dictionary,
                                   QString baseURL, QObject* parent)
    : QObject(parent), settings_(settings), dictionary_(dictionary), baseURL_(std::move(baseURL)) {}

QString OnlineLLMService::endpointText() const {
  // This text is what the log line shows when the address forms no valid URL.
  return TolvaneApiService::requestUrlText(baseURL_, kPath);
}

std::optional<QUrl> OnlineLLMService::endpoint() const {
  auto url = TolvaneApiService::requestUrl(baseURL_, kPath);
  if (!url) return std::nullopt;
  return url.value();
}

QCoro::Task<QString> OnlineLLMService::optimize(QString text) {
  // A signed-out user, or a text that is blank apart from horizontal blanks, gets the text back at
  // once, with no log line.
  if (!settings_.isLoggedIn()) co_return text;
  if (trimmedOfHorizontalBlanks(text).isEmpty()) co_return text;
  if (!endpoint()) {
    Log::error(QStringLiteral("[Tolvane] ⚠️ LLM API URL 无效: ") + endpointText());
    co_return text;
  }

  OptimizeRequest body;
  body.text = text;
  const QString style = settings_.writingStyleKey();
  // A style key that names a custom prompt sends that prompt's text instead of a style; if the
  // prompt text cannot be found, the casual style is sent. Any other key is sent as the style
  // itself.
  if (const auto id = AppSettings::customPromptId(style)) {
    if (auto prompt = settings_.customPromptText(*id)) {
      body.customPrompt = std::move(*prompt);
    } else {
      body.writingStyle = QStringLiteral("casual");
    }
  } else {
    body.writingStyle = style;
  }
  body.dictionary = dictionary_.promptDictionaryPayload();
  co_return co_await request(std::move(body), QStringLiteral("LLM"));
}

QCoro::Task<QString> OnlineLLMService::translate(QString text) {
  if (!settings_.isLoggedIn()) co_return text;
  if (trimmedOfHorizontalBlanks(text).isEmpty()) co_return text;
  if (!endpoint()) {
    Log::error(QStringLiteral("[Tolvane] ⚠️ Translate API URL 无效"));
    co_return text;
  }

  OptimizeRequest body;
  body.text = text;
  // A translation carries no style and no dictionary.
  body.targetLanguage = settings_.translateTargetLanguage();
  co_return co_await request(std::move(body), QStringLiteral("Translate"));
}

QCoro::Task<QString> OnlineLLMService::request(OptimizeRequest body, QString label) {
  // Every failure below returns this copy of the original text.
  const QString fallback = body.text;
  const auto url = endpoint();
  if (!url) co_return fallback;  // optimize() and translate() have told why

  QByteArray payload;
  try {
    // dump() throws on a string that is not valid UTF-8; the failure is logged and the text comes
    // back.
    payload = QByteArray::fromStdString(body.toJson().dump());
  } catch (const nlohmann::json::exception&) {
    Log::error(QStringLiteral("[Tolvane] ⚠️ %1 请求序列化失败").arg(label));
    co_return fallback;
  }

  ServiceRequest request;
  request.method = "POST";
  request.url = *url;
  request.jsonBody = std::move(payload);
  request.bearerToken = settings_.authToken();  // used exactly as stored
  request.session = &settings_;
  // The time-out is read from the settings for each request, so a change takes effect with the
  // next one.
  request.timeout = timeoutInterval(settings_.llmTimeoutSeconds());
  const Result<ApiReply> reply = co_await connection_.send(std::move(request));

  if (!reply) {
    const ApiError& error = reply.error();
    // A time-out logs the configured seconds, so 10 appears as ">10.0s".
    if (error.kind == ApiError::Kind::timedOut) {
      Log::error(QStringLiteral("[Tolvane] ⏰ %1 请求超时（>%2s），使用原始文本")
                     .arg(label, secondsText(settings_.llmTimeoutSeconds())));
    } else {
      Log::error(
          QStringLiteral("[Tolvane] ❌ %1 请求失败: %2").arg(label, error.localizedDescription));
    }
    co_return fallback;
  }
  // A reply that has no status code skips both checks and is judged by its body alone.
  if (const auto code = reply->statusCode) {
    if (*code == 401) {
      Log::error(QStringLiteral("[Tolvane] ❌ %1 Token 过期，清除登录状态").arg(label));
      // Besides falling back, a 401 ends the stored session.
      settings_.clearSession();
      co_return fallback;
    }
    if (!reply->isSuccess()) {
      Log::error(QStringLiteral("[Tolvane] ❌ %1 HTTP %2").arg(label).arg(*code));
      co_return fallback;
    }
  }

  const auto decoded = decodeResponse(reply->body);
  if (const auto* description = std::get_if<QString>(&decoded)) {
    Log::error(QStringLiteral("[Tolvane] ❌ %1 请求失败: %2").arg(label, *description));
    co_return fallback;
  }
  // Only what can be typed counts: an answer made of control characters is a blank one.
  const QString answer = typableText(std::get<OptimizeResponse>(decoded).optimizedText);
  // trimmed() removes all white space, so an answer made only of spaces, tabs and line feeds also
  // falls back.
  if (answer.trimmed().isEmpty()) co_return fallback;

  const QString cleaned = cleanAnswer(answer);
  // Cleaning runs before this check, so a long <think> block does not on its own make an answer
  // too long.
  if (cleaned.size() > longestAnswer(fallback)) {
    Log::error(QStringLiteral("[Tolvane] ❌ %1 结果过长（%2 字符），使用原始文本")
                   .arg(label)
                   .arg(cleaned.size()));
    co_return fallback;
  }
  Log::write(QStringLiteral("[Tolvane] ✅ %1 完成: %2 → %3").arg(label, fallback, cleaned));
  co_return cleaned;
}

qsizetype OnlineLLMService::longestAnswer(const QString& text) {
  // For example, a 50-unit text allows 10 × 50 + 256 = 756 units, and an empty text allows 256.
  return answerGrowthFactor * text.size() + answerGrowthAllowance;
}

QString OnlineLLMService::cleanAnswer(const QString& optimizedText) {
  // [\s\S] matches line breaks too; *? ends the block at the first closing tag.
  static const QRegularExpression thinkBlock(QStringLiteral("<think>[\\s\\S]*?</think>"));
  QString text = optimizedText;
  const QRegularExpressionMatch match = thinkBlock.match(text);
  // An opening <think> with no closing tag does not match and stays in the text.
  if (match.hasMatch()) text.remove(match.capturedStart(), match.capturedLength());
  // Every occurrence of both tags is removed; the text between them is kept.
  text.remove(QStringLiteral("<speech>"));
  text.remove(QStringLiteral("</speech>"));
  // Trimming comes last, so blanks left around a removed tag are trimmed as well.
  return text.trimmed();
}

QString secondsText(double seconds) {
  // Values that are not finite get fixed spellings before any formatting.
  if (std::isnan(seconds)) return QStringLiteral("nan");
  if (std::isinf(seconds)) return seconds > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  char digits[64];
  const double magnitude = std::fabs(seconds);
  // Plain digits within the range of exact whole numbers, down to a ten-thousandth.
  const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  const auto result =
      std::to_chars(digits, digits + sizeof digits, seconds,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  QString text = QString::fromLatin1(digits, result.ptr - digits);
  // Fixed output of a whole number has no point, so 10 becomes "10.0"; a value such as 2.5 is left
  // as it is.
  if (plain && !text.contains(u'.')) text += QStringLiteral(".0");
  return text;
}

}  // namespace tolvane
