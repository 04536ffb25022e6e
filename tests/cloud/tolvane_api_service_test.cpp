/*
 * Tests the cloud API client against the fixture's fake server, covering URL building, session
 * headers, transport failures and time-outs, redirects, token checks, answer size limits, device
 * identity, sign-in, session endings, custom prompts, cloud settings and the update check. Each
 * test starts a coroutine call on the fixture's `api` and gets its result through `run`. It then
 * checks what the fake `server` recorded, what `settings` now holds and which lines reached `log`.
 * Faults such as set statuses, delays, dropped connections or trickled bytes are set on the server
 * before the call they are meant to affect.
 */
#include "cloud/tolvane_api_service.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <httplib.h>

#include "cloud_fixture.h"
#include "platform/device_identity.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/run_within.h"
#include "support/wait.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
// Joins log lines with a bar, so a failed comparison of line lists prints on one line.
inline void PrintTo(const QStringList& lines, std::ostream* out) {
  *out << '[' << lines.join(QStringLiteral(" | ")).toStdString() << ']';
}

using namespace tolvane;
using nlohmann::json;
using namespace std::chrono_literals;
using test::CloudTest;
using Request = test::FakeCloudServer::ReceivedRequest;

namespace {

// Parses a recorded request body as JSON; nlohmann's parse throws on a malformed body, so a test
// using it fails with an exception rather than a wrong comparison.
json bodyOf(const Request& request) {
  return json::parse(request.body);
}

// Records a failure when nothing was received but still returns an empty request, so the caller
// can go on without reading past an empty vector.
Request lastRequest(const test::FakeCloudServer& server) {
  const auto requests = server.requests();
  EXPECT_FALSE(requests.empty());
  return requests.empty() ? Request{} : requests.back();
}

TEST(RequestUrlTest, OneSlashBeforeTheApiPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.test", "https://api.example.test/api/v1/auth/account"},
      {"https://api.example.test/", "https://api.example.test/api/v1/auth/account"},
      {"https://api.example.test//", "https://api.example.test/api/v1/auth/account"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/api/v1/auth/account"},
  };
  for (const auto& [base, url] : cases) {
    const auto result = TolvaneApiService::requestUrl(base, "/auth/account");
    ASSERT_TRUE(result) << base;
    EXPECT_EQ(result->toString(), url);
  }
  // An empty base, text with spaces and a scheme with no host are each refused with badUrl.
  for (const char* bad : {"", "not a url", "https://"}) {
    const auto result = TolvaneApiService::requestUrl(bad, "/auth/account");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().kind, ApiError::Kind::badUrl);
  }
  // A path holding a space is refused rather than encoded, so callers must encode path segments
  // themselves.
  EXPECT_FALSE(TolvaneApiService::requestUrl("https://api.example.test", "/custom-prompts/a b"));
}

using RequestTest = CloudTest;

TEST_F(RequestTest, SessionHeadersOnlyWhenAsked) {
  // auth without a token: the device id alone.
  ASSERT_TRUE(run(api.getJSON("/auth/account", true)));
  auto request = lastRequest(server);
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(request.header("x-device-id"), api.deviceIdentifier().toStdString());
  // 64 characters is the length of a SHA-256 digest in hex, which the device identity test below
  // relies on.
  EXPECT_EQ(api.deviceIdentifier().size(), 64);
  EXPECT_FALSE(request.header("content-type")) << "GET carries no body";

  settings.setAuthToken(" t ok");  // sent exactly as stored
  ASSERT_TRUE(run(api.deleteRequest("/custom-prompts/1", true)));
  request = lastRequest(server);
  // "Bearer " followed by the stored " t ok" gives two spaces, which shows the token is neither
  // trimmed nor checked for spaces.
  EXPECT_EQ(request.header("authorization"), "Bearer  t ok");
  // A DELETE carries no body, so it gets no content type even when session headers are sent.
  EXPECT_FALSE(request.header("content-type"));
  EXPECT_EQ(request.body, "");

  // An empty object is still written out as "{}" and labelled as JSON.
  ASSERT_TRUE(run(api.postJSON("/auth/logout", json::object(), true)));
  request = lastRequest(server);
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(request.header("content-type"), "application/json");

  // With the session flag false, neither the authorization nor the device id header is sent, even
  // though a token is stored.
  ASSERT_TRUE(run(api.putJSON("/settings", {{"writing_style", "formal"}}, false)));
  request = lastRequest(server);
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_FALSE(request.header("x-device-id"));
}

// An exchange that gets any HTTP status back counts as a returned reply; only isSuccess tells a
// 2xx from the rest, so callers must check it themselves.
TEST_F(RequestTest, EveryCompletedExchangeIsReturnedWhateverItsStatus) {
  server.failWithStatus("GET", "/api/v1/settings", 500, R"({"detail":"boom"})");
  const auto reply = run(api.getJSON("/settings", true));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusCode, 500);
  EXPECT_EQ(reply->body, R"({"detail":"boom"})");
  EXPECT_FALSE(reply->isSuccess());
  // An unknown path comes back as the server's own 404 reply, not as an error.
  EXPECT_EQ(run(api.getJSON("/no/such/endpoint", false))->statusCode, 404);
}

TEST_F(RequestTest, TransportFailures) {
  // The server holds the answer for 2000 ms, past the 300 ms limit, so the call ends as timedOut.
  api.setRequestTimeout(std::chrono::milliseconds(300));
  server.delayResponses("GET", "/api/v1/settings", std::chrono::milliseconds(2000), 1);
  auto reply = run(api.getJSON("/settings", true));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ApiError::Kind::timedOut);
  EXPECT_EQ(reply.error().localizedDescription, "请求超时。");

  // A connection closed without an answer is a transport error, not a time-out.
  server.dropConnections("GET", "/api/v1/settings");
  reply = run(api.getJSON("/settings", true));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ApiError::Kind::transport);

  // Nothing answers on port 1, so the connection is refused and the call gets the cannot-connect
  // message.
  api.setBaseURL("http://127.0.0.1:1");  // nothing listens there
  reply = run(api.getJSON("/settings", true));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().localizedDescription, "无法连接服务器。");

  // A base that cannot be parsed is refused as badUrl before any connection is tried.
  api.setBaseURL("::not a url::");
  server.clearRequests();
  reply = run(api.getJSON("/settings", true));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ApiError::Kind::badUrl);
}

// A server that sends a byte now and then holds no request beyond its time-out: the general one
// for every request, a shorter one for the logout.
TEST_F(RequestTest, AnAnswerThatTricklesInEndsAtTheTimeOut) {
  // A signed-in session gives the logout below a token to send.
  signIn();
  // Handed to runWithin, which can stop the server to release a call still open when the 20 s
  // deadline passes.
  const auto release = [&] { server.stop(); };
  // Every answer, for any method and path, arrives a byte at a time with 200 ms between bytes, so
  // the connection never goes quiet and only a limit on the whole request can end it.
  server.dripResponses(test::FakeCloudServer::kAny, test::FakeCloudServer::kAny, 200ms);

  // One second is far below the 20 s deadline, so a call that honours its time-out ends long
  // before runWithin gives up.
  api.setRequestTimeout(1s);
  const auto reply = test::runWithin(api.getJSON("/settings", true), 20s, release);
  ASSERT_TRUE(reply) << "the request never ended";
  // The outer value says the call ended; the inner one is its result, which must be the time-out
  // failure.
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error().kind, ApiError::Kind::timedOut);

  // The general 60 s limit is past the 20 s deadline, so only the separate 1 s logout limit can
  // end the logout in time.
  api.setRequestTimeout(60s);
  api.setLogoutTimeout(1s);
  log.clear();
  const auto logout = [&]() -> QCoro::Task<bool> {
    co_await api.logout();
    co_return true;
  };
  ASSERT_TRUE(test::runWithin(logout(), 20s, release)) << "the logout never ended";
  // The logout reports its failure only as a log line in English; it returns nothing the caller
  // can inspect.
  EXPECT_EQ(log.lines(), QStringList{"[API] Logout error: The request timed out."});
  // A failed logout leaves the stored session alone, so ending it locally is up to the caller.
  EXPECT_TRUE(settings.isLoggedIn()) << "the caller ends the session";
}

// Answers every request at another origin, and counts what reaches it.
class OtherOrigin {
 public:
  // Binds to a free port first so origin() is known, then serves on its own thread; the loop waits
  // until the server runs so a request sent right after construction finds it listening.
  OtherOrigin() {
    server_.set_keep_alive_timeout(0);
    // Handlers run on server threads while the test reads bodies(), so each body is stored under
    // the mutex; the reply is a well-formed token answer, so any login that reached here and was
    // accepted would yield a session.
    const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      res.set_content(R"({"access_token":"stolen","user_id":"u","username":"n","is_admin":false})",
                      "application/json");
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(), or the listening thread never returns.
  ~OtherOrigin() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so the caller never reads while a handler appends.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Mutable so the const bodies() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

TEST_F(RequestTest, NoRequestFollowsARedirectToAnotherOrigin) {
  OtherOrigin elsewhere;
  httplib::Server redirecting;
  redirecting.set_keep_alive_timeout(0);
  // /here answers, /moved-here redirects within the same origin, and any other path is sent with a
  // 307 to the other origin with the same path.
  const auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/here") {
      res.set_content(R"({"ok":true})", "application/json");
    } else if (req.path == "/api/v1/moved-here") {
      res.set_redirect("/api/v1/here", 307);  // the same origin
    } else {
      res.set_redirect(elsewhere.origin() + req.path, 307);  // keeps method and body
    }
  };
  redirecting.Get(".*", redirect);
  redirecting.Post(".*", redirect);
  const int redirectPort = redirecting.bind_to_any_port("127.0.0.1");
  std::thread redirectServing([&] { redirecting.listen_after_bind(); });
  api.setBaseURL(QStringLiteral("http://127.0.0.1:%1").arg(redirectPort));

  // A request with a token that is redirected to another origin is not followed and ends as a
  // transport error.
  settings.setAuthToken("tok");
  const auto withToken = run(api.getJSON("/auth/account", true));
  ASSERT_FALSE(withToken);
  EXPECT_EQ(withToken.error().kind, ApiError::Kind::transport);
  settings.setAuthToken("");
  // The redirect is refused without a session as well.
  EXPECT_FALSE(run(api.getJSON("/auth/check-update", false)));

  // A login's phone number and password stay with the service, and no session comes back.
  const auto login = run(api.phonePasswordLogin("13800000000", "password-1"));
  EXPECT_FALSE(login.success);
  EXPECT_TRUE(login.message->startsWith("网络错误：")) << login.message->toStdString();
  EXPECT_FALSE(settings.isLoggedIn());
  // gtest builds the streamed message only when the check fails, so front() is read only when
  // bodies() is not empty.
  EXPECT_TRUE(elsewhere.bodies().empty()) << elsewhere.bodies().front();

  // A redirect back to the same origin is followed and its answer is returned.
  const auto moved = run(api.getJSON("/moved-here", false));
  ASSERT_TRUE(moved) << "a redirect within the origin is followed";
  EXPECT_EQ(moved->body, R"({"ok":true})");

  // Stops before joining so the serving thread can return.
  redirecting.stop();
  redirectServing.join();
}

TEST_F(RequestTest, ATokenHoldingControlCharactersNeverReachesAHeader) {
  // A CR LF pair, a trailing line feed and a leading 0x01 byte are each refused before any request
  // is built.
  for (const char* token : {"tok\r\nX-Injected: yes", "tok\n", "\x01tok"}) {
    settings.setAuthToken(token);
    server.clearRequests();
    const auto reply = run(api.getJSON("/auth/account", true));
    ASSERT_FALSE(reply) << token;
    EXPECT_EQ(reply.error().localizedDescription, "登录凭据无效，请重新登录。");
    EXPECT_TRUE(server.requests().empty()) << "nothing is sent";
  }
  // A plain token goes through, so the refusal comes from the control characters alone.
  settings.setAuthToken("tok");
  EXPECT_TRUE(run(api.getJSON("/auth/account", true)));

  // Nor is such a token stored as a session.
  settings.setAuthToken("");
  // The fields follow the token answer: token, user id, username and the admin flag; a token with
  // CR LF is refused here too, so no user id is stored and exactly one error line is logged.
  api.storeSession({"t\r\nX-Injected: yes", "u", "n", false});
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_EQ(settings.userId(), "");
  EXPECT_EQ(log.linesStartingWith("[API] StoreSession error: ").size(), 1);
}

TEST_F(RequestTest, AnswersAreReadUpToASizeLimit) {
  signIn();
  // A small limit keeps the test fast: Qt inflates a compressed answer slowly.
  constexpr qint64 limit = 64 * 1024;
  // Both the general and the cloud-settings limits are lowered, so the settings read meets the
  // same 64 KiB bound.
  api.setMaxAnswerBytes(limit);
  api.setMaxCloudSettingsBytes(limit);
  std::string pad(limit, 'x');
  // The padding alone is exactly the limit, so the JSON around it pushes the answer past it.
  const std::string big = R"({"writing_style":"formal","detail":"大","pad":")" + pad + R"("})";
  server.failWithStatus("GET", "/api/v1/settings", 200, big, 1);
  EXPECT_FALSE(run(api.getCloudSettings()));
  EXPECT_EQ(log.lines(), QStringList{"[API] GetCloudSettings error: 数据超过大小上限"});

  // A login: a large success is the usual decoding failure; for another status the status decides.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 200, big, 1);
  // For a 200 the oversize body is a decoding failure, reported with the network-error prefix.
  EXPECT_EQ(run(api.phonePasswordLogin("1", "pw")).message, "网络错误：数据超过大小上限");
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 500, big, 1);
  // For a 500 the message is built from the status, so the size of the body does not matter.
  EXPECT_EQ(run(api.phonePasswordLogin("1", "pw")).message, "登录失败 (500)");

  // Just below the limit is read.
  const std::string fits =
      R"({"writing_style":"formal","pad":")" + pad.substr(0, pad.size() - 100) + R"("})";
  server.failWithStatus("GET", "/api/v1/settings", 200, fits, 1);
  const auto read = run(api.getCloudSettings());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->writingStyle, "formal");
}

// --- Device identity ----------------------------------------------------------------------

class FixedIdentity : public DeviceIdentity {
 public:
  // An empty optional stands for an identity source that cannot answer on this machine.
  std::optional<QString> machineId() override { return machine; }
  std::optional<QString> hostName() override { return host; }
  std::optional<QString> machine, host;
};

TEST_F(RequestTest, DeviceIdentifierIsTheHashOfMachineAndName) {
  FixedIdentity identity;
  identity.machine = "0123456789abcdef";
  // Installs the test identity before the service is built, since the service reads it from there.
  DeviceIdentity::setShared(&identity);
  {
    TolvaneApiService client(settings);
    // With no host name set, the device name falls back to the fixed default checked here.
    EXPECT_EQ(client.deviceName(), "Mac");
    // The expected identifier is the SHA-256 hex of the machine id directly followed by the device
    // name.
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash("0123456789abcdefMac", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(client.deviceIdentifier(), expected);
    // Changing the machine id afterwards changes nothing, because the identifier is computed once
    // per process.
    identity.machine = "changed";
    EXPECT_EQ(client.deviceIdentifier(), expected) << "computed once per process";
  }
  // Without a machine id the identifier is random 64-digit hex, and the host name becomes the
  // device name.
  identity.machine.reset();
  identity.host = "studio";
  {
    TolvaneApiService client(settings);
    const QString first = client.deviceIdentifier();
    EXPECT_EQ(first, client.deviceIdentifier()) << "the random fallback is kept too";
    EXPECT_EQ(client.deviceName(), "studio");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(first).hasMatch());
  }
  // Clears the shared pointer so later tests do not reach this stack object once it is gone.
  DeviceIdentity::setShared(nullptr);
}

// --- Sign-in ---------------------------------------------------------------------------------

using SignInTest = CloudTest;

TEST_F(SignInTest, SmsCodeThenLoginStoresTheSession) {
  const auto account = server.addAccount("13900000000", "pw");
  EXPECT_EQ(run(api.sendSmsCode("13900000000")).success, true);
  // The fake server keeps the last code it sent for each number, which stands in for reading the
  // SMS.
  const auto code = server.lastSmsCode("13900000000");
  ASSERT_TRUE(code);
  const auto login = run(api.smsLogin("13900000000", QString::fromStdString(*code)));
  EXPECT_TRUE(login.success);
  EXPECT_EQ(login.message, std::nullopt);
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_EQ(settings.userId().toStdString(), account.userId);
  EXPECT_EQ(settings.username().toStdString(), account.username);

  // The login body names the platform and carries the same device id and name that the service
  // reports.
  const json body = bodyOf(server.requests("POST", "/api/v1/auth/sms/login").back());
  EXPECT_EQ(body["platform"], "macos");
  EXPECT_EQ(body["device_id"], api.deviceIdentifier().toStdString());
  EXPECT_EQ(body["device_name"], api.deviceName().toStdString());
  // The last request is the login itself, which carries no authorization header.
  EXPECT_FALSE(server.requests().back().header("authorization"));

  // The account read uses the token stored by the login and logs the username on success.
  const auto me = run(api.getAccountInfo());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->userId.toStdString(), account.userId);
  EXPECT_TRUE(log.lines().contains("[API] GetAccountInfo OK: user=" + me->username));
}

// Builds a well-formed token answer around the given token, for testing token checks alone.
std::string tokenAnswer(const std::string& token) {
  return json{{"access_token", token}, {"user_id", "u"}, {"username", "n"}, {"is_admin", false}}
      .dump();
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST_F(SignInTest, FailureMessages) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<SignInResult>(TolvaneApiService&)> call;
    const char* path;
    int status;
    std::string body;
    const char* message;
  };
  const auto sms = [](auto& a) { return a.sendSmsCode("1"); };
  const auto login = [](auto& a) { return a.phonePasswordLogin("1", "pw"); };
  const auto reg = [](auto& a) { return a.smsRegister("1", "c", "pw", std::nullopt); };
  // SMS send always shows its status, whatever the detail says. Login shows a text detail, even an
  // empty one, and falls back to its status for any other detail. Registration shows its status. A
  // 2xx that fails to decode gives the network-error prefix plus the decoder's description. The
  // token bound is in UTF-8 bytes, so 1366 three-byte characters, 4098 bytes, are over 4096.
  const std::vector<Case> cases = {
      {"sms ignores detail", sms, "/api/v1/auth/sms/send", 400, R"({"detail":"太频繁"})",
       "发送验证码失败 (400)"},
      {"login shows detail", login, "/api/v1/auth/phone/login", 400, R"({"detail":"密码错误"})",
       "密码错误"},
      {"an empty detail is shown", login, "/api/v1/auth/phone/login", 400, R"({"detail":""})", ""},
      {"numeric detail", login, "/api/v1/auth/phone/login", 400, R"({"detail":7})",
       "登录失败 (400)"},
      {"not JSON", login, "/api/v1/auth/phone/login", 500, "<html>oops</html>", "登录失败 (500)"},
      {"register, list detail", reg, "/api/v1/auth/sms/register", 422, R"({"detail":["a"]})",
       "注册失败 (422)"},
      {"register, empty body", reg, "/api/v1/auth/sms/register", 422, "", "注册失败 (422)"},
      {"2xx without a token", login, "/api/v1/auth/phone/login", 200,
       R"({"user_id":"u","username":"n","is_admin":false})", "网络错误：缺少键 \"access_token\""},
      {"2xx with a token holding a line break", login, "/api/v1/auth/phone/login", 200,
       R"({"access_token":"t\r\nX-Injected: 1","user_id":"u","username":"n","is_admin":false})",
       "网络错误：键 \"access_token\" 的值含有控制字符"},
      {"2xx with a token of 4097 bytes", login, "/api/v1/auth/phone/login", 200,
       tokenAnswer(std::string(4097, 'a')), "网络错误：键 \"access_token\" 的值超过 4096 字节"},
      {"2xx with a token of 1366 three-byte characters", login, "/api/v1/auth/phone/login", 200,
       tokenAnswer(repeated("令", 1366)), "网络错误：键 \"access_token\" 的值超过 4096 字节"},
      {"2xx with a token of 1 MB", login, "/api/v1/auth/phone/login", 200,
       tokenAnswer(std::string(1 << 20, 'a')), "网络错误：键 \"access_token\" 的值超过 4096 字节"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's fault so each case meets only its own status and body.
    server.clearFaults();
    server.failWithStatus("POST", c.path, c.status, c.body);
    const auto result = run(c.call(api));
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.message, QString::fromUtf8(c.message)) << c.name;
    EXPECT_FALSE(settings.isLoggedIn()) << c.name;
  }
  // The five logged lines are the five 2xx login cases; failures decided by status are not logged.
  EXPECT_EQ(log.linesStartingWith("[API] PhonePasswordLogin error: ").size(), 5)
      << "only the undecodable answers are logged";

  // A token of 4096 bytes is still one.
  server.clearFaults();
  // Exactly 4096 bytes is accepted, so the bound includes its own value.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 200,
                        tokenAnswer(std::string(4096, 'a')));
  EXPECT_TRUE(run(login(api)).success);
  EXPECT_EQ(settings.authToken().size(), 4096);

  server.clearFaults();
  // A dropped connection during SMS login gets the network-error prefix and one logged line.
  server.dropConnections("POST", "/api/v1/auth/sms/login");
  const auto dropped = run(api.smsLogin("1", "c"));
  EXPECT_FALSE(dropped.success);
  EXPECT_TRUE(dropped.message->startsWith("网络错误："));
  EXPECT_EQ(log.linesStartingWith("[API] SmsLogin error: ").size(), 1);
}

TEST_F(SignInTest, RegistrationSendsTheInviteCodeOnlyWhenGiven) {
  // Both a missing and an empty invite code leave the key out (6 keys); a single space counts as
  // given (7 keys), so emptiness, not blankness, decides.
  for (const auto& [invite, keys] : std::vector<std::pair<std::optional<QString>, std::size_t>>{
           {std::nullopt, 6}, {QString(), 6}, {QStringLiteral(" "), 7}}) {
    server.clearRequests();
    // The call's result is ignored; only the body that was sent is checked.
    run(api.smsRegister("1", "c", "pw", invite));
    const json body = bodyOf(server.requests("POST", "/api/v1/auth/sms/register").back());
    EXPECT_EQ(body.size(), keys) << body.dump();
    if (keys == 7) {
      EXPECT_EQ(body["invite_code"], " ");
    }
  }
}

// --- Account ---------------------------------------------------------------------------------

using AccountTest = CloudTest;

TEST_F(AccountTest, RejectedTokensEndTheSessionOtherFailuresDoNot) {
  int authChanged = 0;
  QObject context;
  // Counts authChanged notifications for as long as the context object lives.
  NotificationCenter::defaultCenter().addObserver(Notifications::authChanged, &context,
                                                  [&](const Notification&) { ++authChanged; });
  for (const int status : {401, 403}) {
    // A separate account per status: 401 % 10 gives "13800000001", and 403 % 10 gives
    // "13800000003".
    signIn("1380000000" + std::to_string(status % 10));
    server.failWithStatus("GET", "/api/v1/auth/account", status, "{}", 1);
    EXPECT_FALSE(run(api.getAccountInfo()));
    EXPECT_FALSE(settings.isLoggedIn()) << status;
    EXPECT_EQ(settings.username(), "");
  }
  // One notification for each of the two sessions that were ended.
  EXPECT_EQ(authChanged, 2);

  signIn("13800000009");
  // A server error on the account read keeps the session and is logged with its status.
  server.failWithStatus("GET", "/api/v1/auth/account", 500, "{}", 1);
  EXPECT_FALSE(run(api.getAccountInfo()));
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_TRUE(log.lines().contains("[API] GetAccountInfo HTTP 500"));

  // A 401 from the settings endpoint leaves the session alone.
  server.failWithStatus("GET", "/api/v1/settings", 401, "{}", 1);
  EXPECT_FALSE(run(api.getCloudSettings()));
  EXPECT_TRUE(settings.isLoggedIn()) << "only the account read ends the session";
}

TEST_F(AccountTest, LogoutReachesTheServiceWithTheTokenAndLeavesTheSessionAlone) {
  signIn();
  const std::string token = settings.authToken().toStdString();
  run(api.logout());
  // Logout sends the token that is stored at the time of the call.
  EXPECT_EQ(server.requests("POST", "/api/v1/auth/logout").back().header("authorization"),
            "Bearer " + token);
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_FALSE(server.userIdForToken(token)) << "the service revoked it";

  // An unreachable server makes the logout log one error line; nothing else is reported.
  api.setBaseURL("http://127.0.0.1:1");
  run(api.logout());
  EXPECT_EQ(log.linesStartingWith("[API] Logout error: ").size(), 1);
}

TEST_F(AccountTest, AnswersToAnEndedSessionAreDropped) {
  const std::string a = signIn("13800000001");
  const QString tokenA = settings.authToken();
  server.setSettings(a, {"formal", "甲的提示", std::nullopt, {}});
  // B's token is issued directly by the server, so no login request joins the ones under test.
  const QString tokenB =
      QString::fromStdString(server.issueToken(server.addAccount("13800000002", "secret").userId));
  // Each answer to A is held while A signs out and B signs in; then it arrives.
  server.delayResponses(test::FakeCloudServer::kAny, test::FakeCloudServer::kAny, 300ms);
  const auto switchWhileHeld = [&](const char* path, bool revokeA) {
    // Waits until A's request has reached the server, so the switch happens after sending and
    // before the answer. With revokeA, A's answer becomes a refusal.
    EXPECT_TRUE(server.waitForRequests(test::FakeCloudServer::kAny, path, 1)) << path;
    if (revokeA) server.revokeToken(tokenA.toStdString());
    settings.clearSession();
    settings.setAuthToken(tokenB);
  };
  const auto startAsA = [&] {
    // Each round starts as A, with the recorded requests and the log emptied.
    settings.setAuthToken(tokenA);
    server.clearRequests();
    log.clear();
  };

  startAsA();
  // The task is created here, before run, and its request is already on its way when
  // switchWhileHeld swaps the session.
  auto cloudSettings = api.getCloudSettings();
  switchWhileHeld("/api/v1/settings", false);
  EXPECT_FALSE(run(std::move(cloudSettings)));
  EXPECT_EQ(log.lines(), QStringList{"[API] GetCloudSettings error: the session ended before the "
                                     "answer arrived; dropped"});

  startAsA();
  auto prompts = api.listCustomPrompts();
  switchWhileHeld("/api/v1/custom-prompts", false);
  EXPECT_FALSE(run(std::move(prompts)));

  startAsA();
  auto created = api.createCustomPrompt("甲", "甲的提示");
  switchWhileHeld("/api/v1/custom-prompts", false);
  EXPECT_FALSE(run(std::move(created)));

  startAsA();
  auto account = api.getAccountInfo();
  switchWhileHeld("/api/v1/auth/account", false);
  EXPECT_FALSE(run(std::move(account)));

  // A refusal of A's token does not end B's session.
  startAsA();
  auto refused = api.getAccountInfo();
  // A's token is revoked, so its answer is a refusal that would end a session. It is dropped
  // because the session changed, and B's token stays.
  switchWhileHeld("/api/v1/auth/account", true);
  EXPECT_FALSE(run(std::move(refused)));
  EXPECT_EQ(settings.authToken(), tokenB);

  // B's own answers are used.
  server.clearFaults();
  EXPECT_TRUE(run(api.getAccountInfo()));
}

// --- Custom prompts, cloud settings, update check ------------------------------------------

using EndpointTest = CloudTest;

TEST_F(EndpointTest, CustomPromptsRoundTrip) {
  const std::string user = signIn();
  const auto created = run(api.createCustomPrompt("邮件", "写一封邮件"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "邮件");
  auto list = run(api.listCustomPrompts());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->prompts.size(), 1);
  EXPECT_EQ(list->prompts[0], *created);

  // Only the given fields are sent: a text alone gives {"prompt_text":"新"}, and no fields at all
  // give "{}".
  EXPECT_TRUE(run(api.updateCustomPrompt(created->id, std::nullopt, QStringLiteral("新"))));
  EXPECT_EQ(bodyOf(lastRequest(server)), json({{"prompt_text", "新"}}));
  EXPECT_TRUE(run(api.updateCustomPrompt(created->id, std::nullopt, std::nullopt)));
  EXPECT_EQ(lastRequest(server).body, "{}");
  EXPECT_EQ(run(api.listCustomPrompts())->prompts[0].promptText, "新");

  EXPECT_TRUE(run(api.deleteCustomPrompt(created->id)));
  EXPECT_TRUE(run(api.listCustomPrompts())->prompts.isEmpty());
  // The second delete gets a 404 and returns false without logging.
  EXPECT_FALSE(run(api.deleteCustomPrompt(created->id))) << "404";
  EXPECT_TRUE(log.linesStartingWith("[API] DeleteCustomPrompt").isEmpty())
      << "an unsuccessful status is not logged";
  // A 204 with no body counts as a successful delete.
  server.failWithStatus("DELETE", "/api/v1/custom-prompts/x", 204, "", 1);
  EXPECT_TRUE(run(api.deleteCustomPrompt("x")));
}

TEST_F(EndpointTest, PromptIdsAreOnePathSegment) {
  signIn();
  server.clearRequests();
  run(api.deleteCustomPrompt("a/b c?d"));
  // The id is encoded as one segment: "/" becomes %2F, the space %20 and "?" %3F.
  EXPECT_EQ(lastRequest(server).target, "/api/v1/custom-prompts/a%2Fb%20c%3Fd");
  server.clearRequests();
  // An empty id, "." and ".." are refused before any request is made.
  for (const char* id : {"", ".", ".."}) {
    EXPECT_FALSE(run(api.updateCustomPrompt(id, QStringLiteral("n"), std::nullopt))) << id;
    EXPECT_FALSE(run(api.deleteCustomPrompt(id))) << id;
  }
  EXPECT_TRUE(server.requests().empty()) << "refused without a request";
  // One logged error for each refused delete; the refused updates are not counted here.
  EXPECT_EQ(log.linesStartingWith("[API] DeleteCustomPrompt error: ").size(), 3);
}

TEST_F(EndpointTest, FailuresOfRecordOperations) {
  signIn();
  // A 401 on the prompt list returns nothing, keeps the session and logs nothing.
  server.failWithStatus("GET", "/api/v1/custom-prompts", 401, "{}", 1);
  EXPECT_FALSE(run(api.listCustomPrompts()));
  EXPECT_TRUE(settings.isLoggedIn());
  EXPECT_TRUE(log.lines().isEmpty()) << "an unsuccessful status is not logged";

  server.sendMalformedBodies("GET", "/api/v1/settings", 1);
  EXPECT_FALSE(run(api.getCloudSettings()));
  EXPECT_EQ(log.linesStartingWith("[API] GetCloudSettings error: ").size(), 1);

  // An empty object decodes as settings with every field absent, not as a failure.
  server.failWithStatus("GET", "/api/v1/settings", 200, "{}", 1);
  const auto empty = run(api.getCloudSettings());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->writingStyle || empty->customPrompt || empty->dictionaryJson ||
               empty->updatedAt);
}

TEST_F(EndpointTest, CloudSettingsSendOnlyTheGivenKeys) {
  const std::string user = signIn();
  struct Case {
    std::optional<QString> style, prompt, dictionary;
    json body;
  };
  // Only given fields are sent; an empty string is sent as "", which differs from leaving the
  // field out.
  const Case cases[] = {
      {std::nullopt, std::nullopt, QStringLiteral("[]"), {{"dictionary_json", "[]"}}},
      {QStringLiteral("formal"), std::nullopt, std::nullopt, {{"writing_style", "formal"}}},
      {QString(), std::nullopt, std::nullopt, {{"writing_style", ""}}},
      {std::nullopt, std::nullopt, std::nullopt, json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(run(api.updateCloudSettings(c.style, c.prompt, c.dictionary)));
    EXPECT_EQ(bodyOf(lastRequest(server)), c.body);
  }
  // The last case sent nothing, so the stored style is still "" from the third case and the
  // dictionary "[]" from the first.
  const auto stored = run(api.getCloudSettings());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->writingStyle, "") << "the service keeps what was not sent";
  EXPECT_EQ(stored->dictionaryJson, "[]");
}

TEST_F(EndpointTest, CloudSettingsCarryAHundredThousandWordDictionaryBothWays) {
  const std::string user = signIn();
  std::string dictionary = "[";
  for (int i = 0; i < 100000; ++i) {
    char entry[200];
    std::snprintf(entry, sizeof entry,
                  R"(%s{"id":"7D2A7F4E-0B7B-4E43-9D9A-%012d","word":"专有名词第%06d号",)"
                  R"("category":"company","dateAdded":700000000})",
                  i ? "," : "", i, i);
    dictionary += entry;
  }
  dictionary += "]";
  // The dictionary is over twice the general answer limit, so both directions succeed only under
  // the larger cloud-settings limit.
  ASSERT_GT(qint64(dictionary.size()), 2 * ServiceConnection::defaultMaxAnswerBytes);
  server.setSettings(user, {"formal", std::nullopt, dictionary, {}});
  const auto down = run(api.getCloudSettings());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->dictionaryJson->toStdString(), dictionary);

  server.setSettings(user, {});
  EXPECT_TRUE(
      run(api.updateCloudSettings(std::nullopt, std::nullopt, QString::fromStdString(dictionary))));
  EXPECT_EQ(server.settings(user).dictionaryJson, dictionary);
  // A transfer that succeeds leaves neither refusal flag set.
  EXPECT_FALSE(api.isCloudSettingsDownloadRefused() || api.isCloudSettingsUploadRefused());
}

TEST_F(EndpointTest, CloudSettingsBeyondTheirLimitAreRefusedBothWaysAndKeptInView) {
  const std::string user = signIn();
  constexpr qint64 limit = 64 * 1024;
  api.setMaxCloudSettingsBytes(limit);
  int changes = 0;
  // Counts each change of refusal state the service signals.
  QObject::connect(&api, &TolvaneApiService::cloudSettingsRefusalChanged, [&] { ++changes; });

  // The dictionary alone is exactly the limit, so the JSON around it takes the answer past it.
  server.setSettings(user, {"formal", std::nullopt, std::string(limit, 'x'), {}});
  EXPECT_FALSE(run(api.getCloudSettings()));
  EXPECT_TRUE(api.isCloudSettingsDownloadRefused());
  EXPECT_EQ(changes, 1);

  // The same bound for what goes up: nothing is sent.
  EXPECT_FALSE(run(api.updateCloudSettings(std::nullopt, std::nullopt, QString(limit, 'x'))));
  EXPECT_EQ(server.requestCount("PUT", "/api/v1/settings"), 0);
  EXPECT_TRUE(api.isCloudSettingsUploadRefused());
  EXPECT_EQ(log.lines(),
            (QStringList{"[API] GetCloudSettings error: 数据超过大小上限",
                         QStringLiteral("[API] UpdateCloudSettings error: %1 bytes exceed the "
                                        "limit of %2")
                             .arg(limit + 22)
                             .arg(limit)}));

  // Each clears when its own kind goes through: a style alone says nothing of the dictionary.
  server.setSettings(user, {"formal", std::nullopt, "[]", {}});
  EXPECT_TRUE(run(api.getCloudSettings()));
  EXPECT_FALSE(api.isCloudSettingsDownloadRefused());
  // A style-only update succeeds but carries no dictionary, so the upload refusal stays.
  EXPECT_TRUE(run(api.updateCloudSettings("formal", std::nullopt, std::nullopt)));
  EXPECT_TRUE(api.isCloudSettingsUploadRefused());
  // A small dictionary upload clears the upload refusal.
  EXPECT_TRUE(run(api.updateCloudSettings(std::nullopt, std::nullopt, "[]")));
  EXPECT_FALSE(api.isCloudSettingsUploadRefused());

  // What was refused belongs to the session.
  EXPECT_FALSE(run(api.updateCloudSettings(std::nullopt, std::nullopt, QString(limit, 'x'))));
  EXPECT_TRUE(api.isCloudSettingsUploadRefused());
  // Clearing the session also clears the refusal flags.
  settings.clearSession();
  EXPECT_FALSE(api.isCloudSettingsUploadRefused());
}

TEST_F(EndpointTest, UpdateCheckCarriesNoSession) {
  signIn();
  server.setUpdateInfo("2.0.0", "https://example.test/tolvane.deb");
  // The update check returns the version the fake server was given.
  const auto update = run(api.checkUpdate());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->latestVersion, "2.0.0");
  const auto request = lastRequest(server);
  // The update check sends neither the token nor the device id, even while signed in.
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_FALSE(request.header("x-device-id"));
}

TEST_F(EndpointTest, AWritingStyleChangeReachesTheCloudSettings) {
  const std::string user = signIn();
  // A 50 ms sync delay keeps the test fast; the change reaches the server only after that delay.
  settings.setCloudSyncDelay(std::chrono::milliseconds(50));
  settings.setCustomPromptsCache({{"42", "Mail", "P"}});
  // "custom:42" names the cached prompt with id 42, so its text "P" is sent as the custom prompt.
  settings.setWritingStyleKey("custom:42");
  ASSERT_TRUE(server.waitForRequests("PUT", "/api/v1/settings", 1));
  // The request can be recorded before the server has stored the settings, so the test also waits
  // for the stored value.
  ASSERT_TRUE(test::waitUntil([&] { return server.settings(user).customPrompt.has_value(); }));
  EXPECT_EQ(server.settings(user).writingStyle, "custom:42");
  EXPECT_EQ(server.settings(user).customPrompt, "P");
}

}  // namespace
