/*
 * Tests OnlineLLMService, which posts dictated text to the cloud optimize endpoint to rewrite or
 * translate it and returns the cleaned answer. On each failure these tests drive, it returns the
 * input. The fixture works against a local fake cloud server, with both the API client and the
 * service pointed at it, and settings kept in a temporary home with an in-memory keychain.
 * Requests are checked as the server received them. The tests cover the body built from the
 * writing style, the custom prompt cache and the dictionary; the headers; the cases that send
 * nothing; failures and their logs; and how answers are cleaned and bounded.
 */
#include "dictation/online_llm_service.h"

#include <QElapsedTimer>

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/installed_memory_keychain.h"
#include "support/log_capture.h"
#include "support/run_within.h"
#include "support/temp_environment.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& lines, std::ostream* out) {
  *out << '[' << lines.join(QStringLiteral(" | ")).toStdString() << ']';
}

using namespace tolvane;
using nlohmann::json;
using Request = test::FakeCloudServer::ReceivedRequest;

namespace {

// Rewrites and translations both post to this path, so every request the tests inspect is filtered
// by it.
constexpr const char* kOptimizePath = "/api/v1/ai/optimize";

// A settings store and dictionary in a temporary home, the fake cloud service, and a client
// pointed at it.
class OnlineLLMServiceTest : public ::testing::Test {
 protected:
  // The server is started before its base URL is read, and both clients then send to it.
  OnlineLLMServiceTest() {
    server.start();
    api.setBaseURL(baseUrl());
    llm.setBaseURL(baseUrl());
  }
  // Clears the shared keychain before the members, the keychain among them, are destroyed.
  ~OnlineLLMServiceTest() override { Keychain::setShared(nullptr); }

  QString baseUrl() const { return QString::fromStdString(server.baseUrl()); }

  // Signs in with a fresh token of the one account of the fake service.
  void signIn() {
    // The account is created once and reused. Signing in again, for example after a token is
    // revoked, issues a fresh token for the same user.
    if (!account) account = server.addAccount("13800000000", "secret");
    settings.setAuthToken(QString::fromStdString(server.issueToken(account->userId)));
  }

  // QCoro::waitFor runs an event loop until the wrapper coroutine finishes, so replies and
  // time-outs are processed meanwhile. *result is read only after the wrapper has set it.
  static QString run(QCoro::Task<QString>&& task) {
    std::optional<QString> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return *result;
  }

  std::vector<Request> sent() const { return server.requests("POST", kOptimizePath); }
  // Returns an empty json when nothing was sent, so a comparison with an expected body fails
  // instead of throwing.
  json lastBody() const {
    const auto requests = sent();
    return requests.empty() ? json() : requests.back().json();
  }

  // Members are built in declaration order. The temporary home exists before settings, and api,
  // dictionary and llm are built from the members above them.
  test::TempEnvironment env;
  test::InstalledMemoryKeychain keychain;
  AppSettings settings;
  test::FakeCloudServer server;
  TolvaneApiService api{settings};
  UserDictionary dictionary{settings, api};
  OnlineLLMService llm{settings, dictionary};
  test::LogCapture log;
  std::optional<test::FakeCloudServer::Account> account;
};

// --- Request bodies and headers ------------------------------------------------------------

TEST_F(OnlineLLMServiceTest, RewriteBodyFollowsTheWritingStyle) {
  const QString text = QStringLiteral("  你好 world\n");  // sent as it is
  // For each style key, the body holds writing_style. For "custom:<id>" with that id in the cache,
  // it holds custom_prompt with the cached prompt's text instead. An unknown id, or "custom:"
  // without one, falls back to the casual style, and an empty key is sent as an empty style.
  struct Case {
    const char* styleKey;
    json expected;
  };
  const Case cases[] = {
      {"formal", {{"writing_style", "formal"}}},
      {"", {{"writing_style", ""}}},
      {"custom:42", {{"custom_prompt", "Write like a pirate"}}},
      {"custom:7", {{"writing_style", "casual"}}},  // a prompt the cache does not know
      {"custom:", {{"writing_style", "casual"}}},
  };
  // The dictionary is sent as word and category pairs, newest entry first, with each category
  // given as its label.
  const json words = json::array(
      {{{"word", "Tolvane"}, {"category", "公司·品牌"}}, {{"word", "小王"}, {"category", "人名"}}});

  for (const bool withWords : {false, true}) {
    if (withWords) {
      // Added while signed out, so that no upload runs; the newest word comes first.
      dictionary.addEntry("小王", DictionaryCategory::person);
      dictionary.addEntry("Tolvane", DictionaryCategory::company);
    }
    signIn();
    // The session's prompts (a sign-in starts with none).
    settings.setCustomPromptsCache({{"42", "Mine", "Write like a pirate"}});
    for (const auto& c : cases) {
      settings.setWritingStyleKey(c.styleKey);
      // The fake server answers with a fixed prefix followed by the text. The expected result
      // keeps the leading blanks after the prefix but loses the trailing newline, so the answer is
      // trimmed at its ends.
      EXPECT_EQ(run(llm.optimize(text)), QStringLiteral("【优化】  你好 world")) << c.styleKey;
      json expected = c.expected;
      expected["text"] = text.toStdString();
      if (withWords) expected["dictionary"] = words;
      EXPECT_EQ(lastBody(), expected) << c.styleKey;
    }
    // Signing out before the second round lets the dictionary entries be added without an upload.
    settings.setAuthToken("");
  }
}

// A translation body carries only the text and the target language: the dictionary, writing style
// and custom prompt set here are all left out. A success logs the input and the answer.
TEST_F(OnlineLLMServiceTest, TranslationBodyHoldsTextAndTargetLanguageOnly) {
  dictionary.addEntry("Tolvane", DictionaryCategory::company);
  settings.setCustomPromptsCache({{"42", "Mine", "Write like a pirate"}});
  settings.setWritingStyleKey("custom:42");
  settings.setTranslateTargetLanguage("Japanese");
  signIn();

  EXPECT_EQ(run(llm.translate("你好")), QStringLiteral("【译:Japanese】你好"));
  EXPECT_EQ(lastBody(), json({{"text", "你好"}, {"target_language", "Japanese"}}));
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[Tolvane] ✅ Translate 完成: 你好 → 【译:Japanese】你好")});
}

// Only authorization and content-type are checked by value. No header whose name starts with "x-"
// may appear.
TEST_F(OnlineLLMServiceTest, HeadersCarryTheTokenAndNothingOfTheDevice) {
  signIn();
  run(llm.optimize("hi"));
  ASSERT_EQ(sent().size(), 1u);
  const Request request = sent().back();
  EXPECT_EQ(request.header("authorization"), "Bearer " + settings.authToken().toStdString());
  EXPECT_EQ(request.header("content-type"), "application/json");
  for (const auto& [name, value] : request.headers) {
    EXPECT_NE(name.rfind("x-", 0), 0u) << "unexpected header " << name << ": " << value;
  }

  // Without a token (the sign-in can end between the sign-in test and the send) the request
  // still goes out, without the header.
  settings.setAuthToken("");
  server.clearRequests();
  // request() takes the body fields and the log label directly. With no token it still sends, and
  // the result is the input.
  EXPECT_EQ(run(llm.request({"hi", "formal", {}, {}, {}}, "LLM")), "hi");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_FALSE(sent().back().header("authorization"));
}

// A second server answers any POST, and the first redirects every POST to it with status 307,
// which keeps the method and the body. Neither the signed-in request nor the tokenless one reaches
// the second server, and both fall back to the input.
TEST_F(OnlineLLMServiceTest, TheTokenNeverFollowsARedirectToAnotherOrigin) {
  httplib::Server elsewhere;
  elsewhere.set_keep_alive_timeout(0);
  std::atomic<int> reached{0};
  elsewhere.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content(R"({"optimized_text":"elsewhere","truncated":false})", "application/json");
  });
  // bind_to_any_port picks a free port. listen_after_bind serves on its own thread, so this thread
  // can run the client.
  const int port = elsewhere.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { elsewhere.listen_after_bind(); });
  httplib::Server redirecting;
  redirecting.set_keep_alive_timeout(0);
  redirecting.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:" + std::to_string(port) + req.path, 307);
  });
  const int redirectPort = redirecting.bind_to_any_port("127.0.0.1");
  std::thread redirectServing([&] { redirecting.listen_after_bind(); });

  signIn();
  llm.setBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(redirectPort));
  EXPECT_EQ(run(llm.optimize("hi")), "hi");
  EXPECT_EQ(reached, 0);
  // Nor does the dictated text, without a token.
  settings.setAuthToken("");
  EXPECT_EQ(run(llm.request({"hi", "formal", {}, {}, {}}, "LLM")), "hi");
  EXPECT_EQ(reached, 0);

  // Stopping both servers ends their listen loops, so the threads can be joined.
  elsewhere.stop();
  redirecting.stop();
  serving.join();
  redirectServing.join();
}

// A token containing CR or LF is rejected before any request goes out, and the failure is logged
// as invalid credentials.
TEST_F(OnlineLLMServiceTest, ATokenHoldingControlCharactersIsNeverSent) {
  settings.setAuthToken("tok\r\nX-Injected: yes");
  EXPECT_EQ(run(llm.optimize("原文")), "原文");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ❌ LLM 请求失败: 登录凭据无效，请重新登录。"});
}

// The limit is lowered to 64 KiB for this test. The first reply pads past it by the limit's own
// length, and the second nests 1000 arrays. Both are refused before the answer is used, and each
// log line names its reason.
TEST_F(OnlineLLMServiceTest, AnswersBeyondTheSizeOrDepthLimitFallBackToTheText) {
  signIn();
  constexpr qint64 limit = 64 * 1024;
  llm.setMaxAnswerBytes(limit);
  const std::pair<std::string, const char*> replies[] = {
      {R"({"optimized_text":"好","truncated":false,"pad":")" + std::string(limit, 'x') + R"("})",
       "数据超过大小上限"},
      {R"({"optimized_text":"好","truncated":false,"pad":)" + std::string(1000, '[') +
           std::string(1000, ']') + "}",
       "数据嵌套层数过多"},
  };
  for (const auto& [body, description] : replies) {
    log.clear();
    // Applies the reply to a single request.
    server.failWithStatus("POST", kOptimizePath, 200, body, 1);
    EXPECT_EQ(run(llm.optimize("原文")), "原文");
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Tolvane] ❌ LLM 请求失败: ") +
                                       QString::fromUtf8(description)});
  }
}

// --- What is not sent -----------------------------------------------------------------------

TEST_F(OnlineLLMServiceTest, BlankInputIsReturnedWithoutARequest) {
  // Text made only of spaces, tabs, or Unicode spaces such as the ideographic, no-break and em
  // spaces comes back as it is, with no request and no log.
  signIn();
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \t"),
                               QStringLiteral("\u3000\u00a0\u2003")}) {
    EXPECT_EQ(run(llm.optimize(blank)), blank);
    EXPECT_EQ(run(llm.translate(blank)), blank);
  }
  EXPECT_EQ(sent().size(), 0u);
  EXPECT_TRUE(log.lines().isEmpty());

  // Line breaks are not blanks: such a text is sent.
  run(llm.optimize("\n"));
  run(llm.translate(" \n "));
  EXPECT_EQ(sent().size(), 2u);
}

// Without a token, or with a token of blanks only, nothing is sent and nothing is logged, and the
// input comes back.
TEST_F(OnlineLLMServiceTest, SignedOutSendsNothing) {
  EXPECT_EQ(run(llm.optimize("hello")), "hello");
  EXPECT_EQ(run(llm.translate("hello")), "hello");
  settings.setAuthToken(" \t");  // blanks only: still signed out
  EXPECT_EQ(run(llm.optimize("hello")), "hello");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().isEmpty());
}

// An address that cannot form a URL is logged once per call; the rewrite's line includes the
// joined URL. Nothing reaches the server.
TEST_F(OnlineLLMServiceTest, AnInvalidAddressIsLogged) {
  signIn();
  llm.setBaseURL("::not a url::/");
  EXPECT_EQ(run(llm.optimize("hi")), "hi");
  EXPECT_EQ(run(llm.translate("hi")), "hi");
  EXPECT_EQ(
      log.lines(),
      (QStringList{
          QStringLiteral("[Tolvane] ⚠️ LLM API URL 无效: ::not a url::/api/v1/ai/optimize"),
          QStringLiteral("[Tolvane] ⚠️ Translate API URL 无效")}));
  EXPECT_TRUE(server.requests().empty());
}

// --- Failures ---------------------------------------------------------------------------------

// Both operations, by their log label.
struct Operation {
  const char* label;
  // A pointer to a member coroutine, called as (llm.*op.call)(text), so each failure test runs the
  // same script for rewriting and for translation.
  QCoro::Task<QString> (OnlineLLMService::*call)(QString);
};
const Operation kOperations[] = {{"LLM", &OnlineLLMService::optimize},
                                 {"Translate", &OnlineLLMService::translate}};

// A 401 ends the session: the settings are signed out, authChanged is posted once, and the log
// names the operation. Each round signs in again with a fresh token and removes its observer at
// the end, so the count starts at zero for the next operation.
TEST_F(OnlineLLMServiceTest, AnExpiredSessionEnds) {
  for (const auto& op : kOperations) {
    signIn();
    log.clear();
    int authChanged = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        Notifications::authChanged, nullptr, [&](const Notification&) { ++authChanged; });
    server.failWithStatus("POST", kOptimizePath, 401, R"({"detail":"expired"})", 1);

    EXPECT_EQ(run((llm.*op.call)("原文")), "原文") << op.label;
    EXPECT_FALSE(settings.isLoggedIn()) << op.label;
    EXPECT_EQ(authChanged, 1) << op.label;
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("[Tolvane] ❌ %1 Token 过期，清除登录状态").arg(op.label)))
        << log.lines().join('\n').toStdString();
    NotificationCenter::defaultCenter().removeObserver(observer);
  }
}

// The reply is delayed. While the first request waits, its token is revoked and a second sign-in
// stores a new token. The late refusal is then ignored because the session changed: the new token
// stays, and the log says the reply was ignored.
TEST_F(OnlineLLMServiceTest, ARefusalOfAnEndedSessionLeavesTheNextOneAlone) {
  using namespace std::chrono_literals;
  signIn();
  const std::string first = settings.authToken().toStdString();
  server.delayResponses("POST", kOptimizePath, 300ms, 1);
  auto rewrite = llm.optimize("原文");
  // Waits until the server holds the request, so the revocation comes after it was sent with the
  // first token.
  ASSERT_TRUE(server.waitForRequests("POST", kOptimizePath, 1));
  // The first session ends (the service revokes its token) and another begins meanwhile.
  server.revokeToken(first);
  settings.clearSession();
  signIn();
  const QString second = settings.authToken();
  EXPECT_EQ(run(std::move(rewrite)), "原文");
  EXPECT_EQ(settings.authToken(), second);
  EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ❌ LLM 请求失败: 登录状态已变化，应答已忽略。"});
}

// Statuses 500, 403, 404 and 429 each fall back with a log of the label and the status, and unlike
// 401 they keep the session.
TEST_F(OnlineLLMServiceTest, OtherStatusesKeepTheSession) {
  signIn();
  for (const auto& op : kOperations) {
    for (int status : {500, 403, 404, 429}) {
      log.clear();
      server.failWithStatus("POST", kOptimizePath, status, R"({"detail":"no"})", 1);
      EXPECT_EQ(run((llm.*op.call)("原文")), "原文") << op.label << " " << status;
      EXPECT_EQ(log.lines(),
                QStringList{QStringLiteral("[Tolvane] ❌ %1 HTTP %2").arg(op.label).arg(status)});
    }
  }
  EXPECT_TRUE(settings.isLoggedIn());
}

// A time-out of 0.3 s against a 3 s delay. The call must return well before the answer would
// arrive, and the log shows the limit formatted by secondsText.
TEST_F(OnlineLLMServiceTest, ATimeOutFallsBackToTheText) {
  signIn();
  settings.setLlmTimeoutSeconds(0.3);
  server.delayResponses("POST", kOptimizePath, std::chrono::seconds(3));
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run(llm.optimize("原文")), "原文");
  EXPECT_LT(clock.elapsed(), 2500) << "the request waited for the answer";
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[Tolvane] ⏰ LLM 请求超时（>0.3s），使用原始文本")});
  EXPECT_TRUE(settings.isLoggedIn());
}

// The user's time-out bounds the whole request: an answer trickling in a byte at a time does not
// hold it open, and the next request goes through as usual.
TEST_F(OnlineLLMServiceTest, AnAnswerThatTricklesInEndsAtTheUsersTimeOut) {
  using namespace std::chrono_literals;
  signIn();
  settings.setLlmTimeoutSeconds(1);
  for (const auto& op : kOperations) {
    log.clear();
    server.dripResponses("POST", kOptimizePath, 200ms, 1);
    // runWithin gives the call 20 s and stops the server if that passes, so a request that never
    // ends fails the assertion instead of blocking the test.
    const auto result = test::runWithin((llm.*op.call)("原文"), 20s, [&] { server.stop(); });
    ASSERT_TRUE(result) << op.label << ": the request never ended";
    EXPECT_EQ(*result, "原文");
    EXPECT_EQ(log.lines(),
              QStringList{
                  QStringLiteral("[Tolvane] ⏰ %1 请求超时（>1.0s），使用原始文本").arg(op.label)});
    // The drip applies to one request only, so the next call gets a normal reply that differs from
    // the input.
    EXPECT_NE(run((llm.*op.call)("原文")), "原文") << op.label << ": the next request is answered";
  }
  EXPECT_TRUE(settings.isLoggedIn());
}

// The rest of the log line holds the transport error and is not compared.
TEST_F(OnlineLLMServiceTest, ADroppedConnectionFallsBackToTheText) {
  signIn();
  server.dropConnections("POST", kOptimizePath);
  EXPECT_EQ(run(llm.translate("原文")), "原文");
  ASSERT_EQ(log.lines().size(), 1);
  EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("[Tolvane] ❌ Translate 请求失败: ")))
      << log.lines()[0].toStdString();
  EXPECT_TRUE(settings.isLoggedIn());
}

// Each of these replies falls back with a log naming the exact problem: a missing key, a mistyped
// or null value, a value that is not an object, or a body that is not JSON at all. Both keys are
// required, and truncated must be a boolean, not a string or a number.
TEST_F(OnlineLLMServiceTest, AnUndecodableReplyFallsBackToTheText) {
  signIn();
  const std::pair<const char*, const char*> replies[] = {
      {R"({"optimized_text":"x"})", "缺少键 \"truncated\""},
      {R"({"truncated":false})", "缺少键 \"optimized_text\""},
      {R"({"optimized_text":"x","truncated":"false"})",
       "键 \"truncated\" 的类型不匹配，应为布尔值"},
      {R"({"optimized_text":"x","truncated":0})", "键 \"truncated\" 的类型不匹配，应为布尔值"},
      {R"({"optimized_text":5,"truncated":false})", "键 \"optimized_text\" 的类型不匹配，应为文本"},
      {R"({"optimized_text":null,"truncated":false})", "键 \"optimized_text\" 的值为 null"},
      {R"({"optimizedText":"x","truncated":false})", "缺少键 \"optimized_text\""},
      {R"(["x"])", "数据格式不正确：应为 JSON 对象"},
      {test::FakeCloudServer::kMalformedBody, "数据不是有效的 JSON"},
  };
  for (const auto& [body, description] : replies) {
    log.clear();
    server.failWithStatus("POST", kOptimizePath, 200, body, 1);
    EXPECT_EQ(run(llm.optimize("原文")), "原文") << body;
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Tolvane] ❌ LLM 请求失败: ") +
                                       QString::fromUtf8(description)})
        << body;
  }

  // Members beyond the two are ignored.
  server.failWithStatus("POST", kOptimizePath, 200,
                        R"({"optimized_text":"好","truncated":true,"model":"m"})", 1);
  // truncated being true does not stop the answer from being used.
  EXPECT_EQ(run(llm.optimize("原文")), "好");
}

// --- Answers --------------------------------------------------------------------------------

TEST_F(OnlineLLMServiceTest, AnswersAreCleanedAndLogged) {
  signIn();
  // The think block is removed, the speech tags are dropped and the ends are trimmed. The log
  // shows the input and the cleaned answer.
  server.setOptimizeAnswer("<think>\nplan\n</think>\n<speech>你好，世界</speech>\n");
  EXPECT_EQ(run(llm.optimize("ni hao shi jie")), "你好，世界");
  EXPECT_EQ(log.lines(),
            QStringList{QStringLiteral("[Tolvane] ✅ LLM 完成: ni hao shi jie → 你好，世界")});

  // An answer that cleans away to nothing comes back empty; the caller then uses its own text.
  log.clear();
  server.setOptimizeAnswer("<think>only thoughts</think>");
  // Unlike a blank answer, one that cleans to nothing is returned empty and still logged as done.
  EXPECT_EQ(run(llm.optimize("原文")), "");
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[Tolvane] ✅ LLM 完成: 原文 → ")});
}

// A reply of only blanks, including the ideographic space and CR LF, returns the input with no log
// for either operation.
TEST_F(OnlineLLMServiceTest, ABlankAnswerFallsBackSilently) {
  signIn();
  server.setOptimizeAnswer(" \n\t\u3000\r\n");
  EXPECT_EQ(run(llm.optimize("原文")), "原文");
  EXPECT_EQ(run(llm.translate("原文")), "原文");
  EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// NUL, ESC, BEL, DEL, CR, other C0 controls and C1 controls such as U+0085 and U+009B are removed,
// while the characters around them stay. Line feeds and tabs are kept. An answer left with only
// blanks falls back to the input, as in the first and last empty-looking cases.
TEST_F(OnlineLLMServiceTest, OnlyTypableCharactersOfTheAnswerAreReturned) {
  signIn();
  // Control characters but line feed and tab go; an answer left blank is a blank answer.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("abc\0def", 7), "abcdef"},
      {std::string("\0", 1), "原文"},
      {"\x1b[201~echo pwned\n", "[201~echo pwned"},
      {"\x1b]0;title\x07响\x7f铃", "]0;title响铃"},
      {"行一\r\n行二\t制表\x01\x1f", "行一\n行二\t制表"},
      {"x\u0085y\u009b31mz", "xy31mz"},
      {"\x1b\x07\x7f\u009b \n\x02", "原文"},
  };
  for (const auto& [answer, expected] : cases) {
    server.setOptimizeAnswer(answer);
    EXPECT_EQ(run(llm.optimize("原文")), QString::fromUtf8(expected)) << answer;
    EXPECT_EQ(run(llm.translate("原文")), QString::fromUtf8(expected)) << answer;
  }
}

// longestAnswer allows ten times the input's length plus 256. For the two-character text that is
// 276, which is accepted exactly, while 277 falls back with a log giving the length. The cleaned
// answer is what gets measured, so a 4000-character think block does not count.
TEST_F(OnlineLLMServiceTest, AnAnswerFarLongerThanTheTextFallsBack) {
  signIn();
  const QString text = QStringLiteral("原文");
  const qsizetype longest = OnlineLLMService::longestAnswer(text);
  EXPECT_EQ(longest, 10 * 2 + 256);
  server.setOptimizeAnswer(std::string(longest, 'a'));
  EXPECT_EQ(run(llm.optimize(text)), QString(longest, 'a'));
  log.clear();
  server.setOptimizeAnswer(std::string(longest + 1, 'a'));
  EXPECT_EQ(run(llm.optimize(text)), text);
  EXPECT_EQ(run(llm.translate(text)), text);
  EXPECT_EQ(log.lines(), (QStringList{"[Tolvane] ❌ LLM 结果过长（277 字符），使用原始文本",
                                      "[Tolvane] ❌ Translate 结果过长（277 字符），使用原始文本"}));
  // What is measured is the cleaned answer: a long think block does not count.
  server.setOptimizeAnswer("<think>" + std::string(4000, 't') + "</think>好");
  EXPECT_EQ(run(llm.optimize(text)), "好");
}

// cleanAnswer removes only the first <think> and everything up to the nearest </think>, across
// lines. An unclosed block is kept. Every <speech> and </speech> tag is dropped, tags match in
// lowercase only, and blanks at both ends, including U+3000 and U+2029, are trimmed.
TEST(CleanAnswerTest, RemovesTheFirstThinkBlockAndSpeechTags) {
  const std::pair<const char*, const char*> cases[] = {
      {"<think>plan</think><speech>Hello world</speech>", "Hello world"},
      {"<think>a\nb\r\nc</think>\nHi", "Hi"},  // the block spans lines
      {"<think>1</think>mid<think>2</think>end", "mid<think>2</think>end"},  // only the first
      {"A<think>x</think>B</think>C", "AB</think>C"},  // up to the nearest closing tag
      {"<think>never closed", "<think>never closed"},
      {"<THINK>x</THINK>", "<THINK>x</THINK>"},  // tags are case-sensitive
      {"<think>only</think>", ""},
      {"<speech>a</speech> <speech>b</speech>", "a b"},
      {"<SPEECH>x</Speech>", "<SPEECH>x</Speech>"},
      {"\u3000 \t\n 文本 \r\n\u2029", "文本"},
      {"plain", "plain"},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(OnlineLLMService::cleanAnswer(QString::fromUtf8(answer)), QString::fromUtf8(expected))
        << answer;
  }
}

// secondsText always keeps a fractional part, so whole numbers get ".0". Very small and very large
// values use exponent notation, for example 1e-5 as "1e-05" and 1e300 as "1e+300".
TEST(SecondsTextTest, AlwaysShowsAFraction) {
  const std::pair<double, const char*> cases[] = {
      {10, "10.0"},       {2.5, "2.5"},    {0.3, "0.3"},       {60, "60.0"},      {0, "0.0"},
      {120.25, "120.25"}, {1e-5, "1e-05"}, {0.0001, "0.0001"}, {1e300, "1e+300"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(secondsText(seconds), text) << seconds;
}

}  // namespace
