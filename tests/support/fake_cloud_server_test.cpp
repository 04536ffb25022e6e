#include "support/fake_cloud_server.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <chrono>
#include <future>
#include <memory>

namespace tolvane::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// An answer as the tests look at it; status -1 when none came.
struct Answer {
  // Stays -1 when httplib returns no result, which is how a dropped connection shows up in the
  // tests.
  int status = -1;
  std::string body;

  // Parsing with exceptions turned off gives a discarded value for a body that is not JSON,
  // instead of throwing inside a test.
  json content() const { return json::parse(body, nullptr, false); }
  std::string detail() const {
    const auto parsed = content();
    // Empty both when the body is not a JSON object and when it has no "detail" key, so tests only
    // need to check for non-empty.
    return parsed.is_object() ? parsed.value("detail", "") : "";
  }
};

class FakeCloudServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default port 0 lets the server pick a free port; the assertion ends the test at once if
    // nothing could be bound.
    ASSERT_TRUE(server_.start());
    client_ = std::make_unique<httplib::Client>(server_.baseUrl());
    // A bounded read timeout makes a held or never-answered request fail the call instead of
    // hanging the test.
    client_->set_read_timeout(5s);
  }

  Answer post(const std::string& path, const json& body, const std::string& token = {}) {
    return answer(client_->Post(path, headers(token), body.dump(), "application/json"));
  }
  Answer put(const std::string& path, const json& body, const std::string& token) {
    return answer(client_->Put(path, headers(token), body.dump(), "application/json"));
  }
  Answer get(const std::string& path, const std::string& token = {}) {
    return answer(client_->Get(path, headers(token)));
  }
  Answer del(const std::string& path, const std::string& token) {
    return answer(client_->Delete(path, headers(token)));
  }

  // Without a token no Authorization header is sent, which is how the tests reach the 401 answers
  // of signed-in endpoints.
  static httplib::Headers headers(const std::string& token) {
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
  }
  // A failed request maps to the default Answer, so status -1 and an empty body.
  static Answer answer(const httplib::Result& result) {
    if (!result) return {};
    return {result->status, result->body};
  }

  FakeCloudServer server_;
  std::unique_ptr<httplib::Client> client_;
};

// Follows the whole SMS path: the sent code is read back from the server, used once to sign in,
// and the resulting bearer token is checked against the account endpoint before and after logout.
TEST_F(FakeCloudServerTest, SmsLoginIssuesATokenThatTheAccountRequestAcceptsUntilLogout) {
  const auto account = server_.addAccount("13900000001", "secret1", "小明");

  ASSERT_EQ(post("/api/v1/auth/sms/send", {{"phone", "13900000001"}}).status, 200);
  const auto code = server_.lastSmsCode("13900000001");
  ASSERT_TRUE(code.has_value());
  const auto login = post("/api/v1/auth/sms/login", {{"phone", "13900000001"},
                                                     {"code", *code},
                                                     {"platform", "macos"},
                                                     {"device_id", "d"},
                                                     {"device_name", "n"}});
  ASSERT_EQ(login.status, 200);
  const auto tokenResponse = login.content();
  EXPECT_EQ(tokenResponse["user_id"], account.userId);
  EXPECT_EQ(tokenResponse["username"], "小明");
  EXPECT_EQ(tokenResponse["is_admin"], false);
  // The token comes from the login answer rather than issueToken, so the test covers a token the
  // server handed out over HTTP.
  const std::string token = tokenResponse["access_token"];

  const auto info = get("/api/v1/auth/account", token);
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.content()["user_id"], account.userId);
  EXPECT_EQ(info.content()["phone"], "13900000001");

  // A code is good for one sign-in only.
  EXPECT_EQ(post("/api/v1/auth/sms/login", {{"phone", "13900000001"}, {"code", *code}}).status,
            400);

  // Logout revokes the bearer token it was sent with; the same token is then refused with 401.
  ASSERT_EQ(post("/api/v1/auth/logout", json::object(), token).status, 200);
  EXPECT_EQ(get("/api/v1/auth/account", token).status, 401);
}

TEST_F(FakeCloudServerTest, RefusedSignInsAnswerWithADetail) {
  server_.addAccount("13900000002", "secret2");
  // With a fixed code set, any phone accepts "123456" without a code having been sent first.
  server_.setFixedSmsCode("123456");

  const auto wrongPassword =
      post("/api/v1/auth/phone/login", {{"phone", "13900000002"}, {"password", "nope"}});
  EXPECT_EQ(wrongPassword.status, 401);
  EXPECT_FALSE(wrongPassword.detail().empty());

  const auto wrongCode =
      post("/api/v1/auth/sms/login", {{"phone", "13900000002"}, {"code", "000000"}});
  EXPECT_EQ(wrongCode.status, 400);
  EXPECT_FALSE(wrongCode.detail().empty());

  // Registering a phone that already has an account is refused with 400 even though the code
  // itself is valid.
  const auto duplicate =
      post("/api/v1/auth/sms/register",
           {{"phone", "13900000002"}, {"code", "123456"}, {"password", "abcdef"}});
  EXPECT_EQ(duplicate.status, 400);
  EXPECT_FALSE(duplicate.detail().empty());

  const auto noToken = get("/api/v1/settings");
  EXPECT_EQ(noToken.status, 401);
  EXPECT_FALSE(noToken.detail().empty());

  // The fixed code signs up a new phone without a code having been sent.
  const auto registered = post(
      "/api/v1/auth/sms/register",
      {{"phone", "13900000003"}, {"code", "123456"}, {"password", "abcdef"}, {"invite_code", "X"}});
  EXPECT_EQ(registered.status, 200);
  EXPECT_TRUE(server_.accountByPhone("13900000003").has_value());
}

// Settings writes are partial: the second PUT sends only writing_style, so dictionary_json keeps
// "[]" from the first, and custom_prompt, never sent, stays null.
TEST_F(FakeCloudServerTest, SettingsWriteChangesOnlyTheKeysSent) {
  const auto account = server_.addAccount("13900000004", "secret4");
  const auto token = server_.issueToken(account.userId);

  ASSERT_EQ(put("/api/v1/settings", {{"writing_style", "formal"}, {"dictionary_json", "[]"}}, token)
                .status,
            200);
  ASSERT_EQ(put("/api/v1/settings", {{"writing_style", "casual"}}, token).status, 200);

  const auto read = get("/api/v1/settings", token);
  ASSERT_EQ(read.status, 200);
  const auto settings = read.content();
  EXPECT_EQ(settings["writing_style"], "casual");
  EXPECT_EQ(settings["dictionary_json"], "[]");
  EXPECT_TRUE(settings["custom_prompt"].is_null());
  EXPECT_TRUE(settings["updated_at"].is_string());

  // A non-string value is refused with 422, and the stored style is still "casual", so a rejected
  // write changes nothing.
  EXPECT_EQ(put("/api/v1/settings", {{"writing_style", 3}}, token).status, 422);
  EXPECT_EQ(server_.settings(account.userId).writingStyle, "casual");
}

TEST_F(FakeCloudServerTest, CustomPromptIdsArePercentDecoded) {
  const auto account = server_.addAccount("13900000005", "secret5");
  const auto token = server_.issueToken(account.userId);
  // Fields in order: id "a/b c", name, prompt text, sort order 1, and no creation or update time.
  server_.setCustomPrompts(account.userId, {{"a/b c", "Mine", "text", 1, {}, {}}});

  // An unencoded slash splits the id into two path segments, so no prompt matches and the answer
  // is 404.
  EXPECT_EQ(del("/api/v1/custom-prompts/a/b%20c", token).status, 404);
  // With the slash sent as %2F the path segment decodes to "a/b c", matches the stored id, and the
  // delete succeeds with 204.
  EXPECT_EQ(del("/api/v1/custom-prompts/a%2Fb%20c", token).status, 204);
  EXPECT_TRUE(server_.customPrompts(account.userId).empty());
}

TEST_F(FakeCloudServerTest, ScriptedDropClosesTheConnectionForTheNextRequestOnly) {
  // With times set to 1, only the first matching request is dropped; the next one is answered
  // normally.
  server_.dropConnections("GET", "/api/v1/styles", 1);

  EXPECT_EQ(get("/api/v1/styles").status, -1);
  // The dropped request is still counted because logging happens before the fault applies.
  EXPECT_EQ(server_.requestCount("GET", "/api/v1/styles"), 1);

  const auto answered = get("/api/v1/styles");
  EXPECT_EQ(answered.status, 200);
  EXPECT_TRUE(answered.content().is_array());
}

TEST_F(FakeCloudServerTest, ScriptedDelayHoldsTheAnswerAfterLoggingTheRequest) {
  const auto account = server_.addAccount("13900000006", "secret6");
  const auto token = server_.issueToken(account.userId);
  // kAny as the method lets the delay match a request to this path with any method.
  server_.delayResponses(FakeCloudServer::kAny, "/api/v1/ai/optimize", 400ms);

  const auto started = std::chrono::steady_clock::now();
  // The request goes on its own thread with its own client, so the test thread stays free to watch
  // the log while the answer is held.
  auto reply = std::async(std::launch::async, [&] {
    httplib::Client client(server_.baseUrl());
    return client.Post("/api/v1/ai/optimize", headers(token), R"({"text":"你好"})",
                       "application/json");
  });
  // The request is in the log while its answer is still held back.
  EXPECT_TRUE(server_.waitForRequests("POST", "/api/v1/ai/optimize", 1, 5s));
  // Waiting zero time on the future shows the answer has not arrived yet, although the request is
  // already logged.
  EXPECT_EQ(reply.wait_for(0ms), std::future_status::timeout);

  const auto result = answer(reply.get());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(result.status, 200);
  // With no rewrite answer set, the default is "【优化】" followed by the text sent.
  EXPECT_EQ(result.content()["optimized_text"], "【优化】你好");
}

}  // namespace
}  // namespace tolvane::test
