#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/service_connection.h"
#include "cloud/tolvane_api_service.h"

namespace tolvane {

class AppSettings;
class UserDictionary;

// Has the cloud service rewrite a recognised text in the user's writing style (honouring the
// personal dictionary), or translate it into the chosen target language. Lives on the main thread.
//
// Never fails towards its caller: whatever goes wrong, the given text comes back unchanged, and
// every failure but a signed-out user, a blank text and a blank answer is logged. An expired
// sign-in (401) ends the session. The requests are built here, not by the cloud API client: they
// carry only the token, never the device id; they travel the same ServiceConnection rules.
class OnlineLLMService : public QObject {
  Q_OBJECT

 public:
  // The body of one request to "/ai/optimize". Absent members are left out of the JSON.
  struct OptimizeRequest {
    QString text;
    std::optional<QString> writingStyle;       // "writing_style"
    std::optional<QString> customPrompt;       // "custom_prompt"
    std::optional<nlohmann::json> dictionary;  // "dictionary": [{"word", "category"}, ...]
    std::optional<QString> targetLanguage;     // "target_language"

    nlohmann::json toJson() const;
  };

  // The process-wide client, bound to the shared settings and dictionary.
  static OnlineLLMService& shared();

  OnlineLLMService(AppSettings& settings, UserDictionary& dictionary,
                   QString baseURL = TolvaneApiService::baseURL(), QObject* parent = nullptr);

  void setBaseURL(const QString& url) { baseURL_ = url; }
  // The largest answer read (ServiceConnection::defaultMaxAnswerBytes).
  void setMaxAnswerBytes(qint64 bytes) { connection_.setMaxAnswerBytes(bytes); }

  // A rewrite in the selected writing style, with the personal dictionary.
  QCoro::Task<QString> optimize(QString text);
  // A translation into the target language of the settings.
  QCoro::Task<QString> translate(QString text);

  // Sends one request and returns the cleaned answer, or `body.text` on any failure. The answer
  // keeps no control character but line feed and tab; one that is blank without them, or longer
  // than longestAnswer(), is a failure. `label` names
  // the operation in log lines ("LLM", "Translate"). The step optimize() and translate() share.
  QCoro::Task<QString> request(OptimizeRequest body, QString label);

  // The longest cleaned answer accepted for a text, in UTF-16 units: a rewrite or a translation
  // is of the order of its text, so an answer far longer than that is unusable (falls back).
  static constexpr qsizetype answerGrowthFactor = 10;
  static constexpr qsizetype answerGrowthAllowance = 256;
  static qsizetype longestAnswer(const QString& text);

  // An answer made ready to type: without its first <think>…</think> block and without any
  // <speech> or </speech> tag, trimmed of white space and line breaks.
  static QString cleanAnswer(const QString& optimizedText);

 private:
  // The endpoint's address, and whether it forms a valid URL.
  QString endpointText() const;
  std::optional<QUrl> endpoint() const;

  AppSettings& settings_;
  UserDictionary& dictionary_;
  QString baseURL_;
  ServiceConnection connection_;
};

// A number of seconds as log lines show it: the shortest text that reads back as the same number,
// always with a fraction or an exponent ("10.0", "2.5", "1e-05").
QString secondsText(double seconds);

}  // namespace tolvane
