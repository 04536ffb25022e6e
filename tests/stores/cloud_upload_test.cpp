/*
 * Tests what usage statistics and the user dictionary upload to the cloud service, using a fake
 * server that holds one account. The fixture starts the server, points the API client at it and
 * issues a token. Requests carry that token only after signIn stores it in the settings, and with
 * no token nothing is sent. Uploads run on their own, so each test waits for requests to arrive,
 * then settles for a fixed time before checking that no more followed.
 */
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "stores/usage_stats.h"
#include "stores/user_dictionary.h"
#include "stores_fixture.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace tolvane;
using nlohmann::json;
using test::FakeCloudServer;

namespace {

// A store test whose cloud client talks to a fake service with one account.
class CloudUploadTest : public test::StoresTest {
 protected:
  CloudUploadTest() {
    EXPECT_TRUE(server.start());
    api.setBaseURL(QString::fromStdString(server.baseUrl()));
    account = server.addAccount("13800138000", "secret");
    // Issued here but used only once signIn puts it into the settings.
    token = server.issueToken(account.userId);
  }
  void signIn() { settings.setAuthToken(QString::fromStdString(token)); }

  // Lets requests that were started reach the server.
  void settle() { test::spinFor(std::chrono::milliseconds(300)); }

  FakeCloudServer server;
  FakeCloudServer::Account account;
  std::string token;
};

TEST_F(CloudUploadTest, SignedInEachDictationIsReportedWithItsUsage) {
  signIn();
  UsageStats stats(settings, api, standard());
  stats.recordDictation("你好，世界。", "你好世界", 2.5);
  stats.recordDictation("same", "same", 1);
  stats.recordDictation("rewritten", "", 0);
  // A commit carrying only a text is uploaded as well, with that text as its raw text and a
  // duration of 0, as the fourth record shows.
  NotificationCenter::defaultCenter().post(Notifications::commitText, {{"text", "没有原文"}});

  ASSERT_TRUE(server.waitForRequests("POST", "/api/v1/usage/record", 4));
  // A request is logged as it arrives and its record kept a moment later, once it is handled.
  ASSERT_TRUE(test::waitUntil([&] { return server.usageRecords(account.userId).size() >= 4; }));
  // The extra wait lets any unexpected fifth upload arrive before the count is checked.
  settle();
  auto records = server.usageRecords(account.userId);
  ASSERT_EQ(records.size(), 4u);
  // Each upload is a task of its own; their order of arrival is not fixed.
  std::sort(records.begin(), records.end(),
            [](const json& a, const json& b) { return a["final_text"] < b["final_text"]; });
  // char_count is the character count of the final text (6 for the first dictation, 9 for
  // "rewritten"). In these four cases llm_optimized is true only where a raw text is given and
  // differs from the final text.
  const auto expected = [](const char* text, const char* raw, double duration, int count,
                           bool optimized) {
    return json{{"platform", "macos"}, {"audio_duration", duration},
                {"char_count", count}, {"llm_optimized", optimized},
                {"raw_text", raw},     {"final_text", text}};
  };
  EXPECT_EQ(records[0], expected("rewritten", "", 0.0, 9, false));
  EXPECT_EQ(records[1], expected("same", "same", 1.0, 4, false));
  EXPECT_EQ(records[2], expected("你好，世界。", "你好世界", 2.5, 6, true));
  EXPECT_EQ(records[3], expected("没有原文", "没有原文", 0.0, 4, false));
  // A duration of 0 is still sent as a floating-point number, not as an integer.
  EXPECT_TRUE(records[0]["audio_duration"].is_number_float());

  const auto request = server.requests("POST", "/api/v1/usage/record").front();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + token);
  // Only the device id's length of 64 is checked here, not its value.
  EXPECT_EQ(request.header("X-Device-Id")->size(), 64u);
}

TEST_F(CloudUploadTest, AFailedUsageReportIsLoggedAndTheEntryKept) {
  signIn();
  // The server drops every usage upload, so the request fails in the client.
  server.dropConnections("POST", "/api/v1/usage/record");
  test::LogCapture log;
  UsageStats stats(settings, api, standard());
  stats.recordDictation("text", "text", 1);
  ASSERT_TRUE(test::waitUntil(
      [&] { return !log.linesStartingWith("[API] RecordUsage error: ").isEmpty(); }));
  // The failed upload leaves the local history entry in place.
  EXPECT_EQ(stats.history().size(), 1);
  settle();
  // After settling, no second error has been logged.
  EXPECT_EQ(log.linesStartingWith("[API] RecordUsage error: ").size(), 1);
}

TEST_F(CloudUploadTest, SignedInEverySaveSendsTheWholeDictionaryAlone) {
  signIn();
  UserDictionary dictionary(settings, api);
  dictionary.addEntry("Tolvane", DictionaryCategory::company);
  ASSERT_TRUE(server.waitForRequests("PUT", "/api/v1/settings", 1));
  dictionary.removeEntry(QUuid::createUuid());  // an unknown id still saves and uploads
  ASSERT_TRUE(server.waitForRequests("PUT", "/api/v1/settings", 2));

  // Both uploads match the dictionary as stored after the second save; removing an unknown id
  // changed no entry, so the first upload's body is the same.
  const QByteArray stored = *suite()->data(UserDictionary::storageKey);
  for (const auto& request : server.requests("PUT", "/api/v1/settings")) {
    // The body holds the dictionary and no other member.
    EXPECT_EQ(request.json(), (json{{"dictionary_json", stored.toStdString()}}));
  }
  EXPECT_EQ(server.settings(account.userId).dictionaryJson, stored.toStdString());
  // The writing style stays unset because the uploads never carried one.
  EXPECT_EQ(server.settings(account.userId).writingStyle, std::nullopt);

  // A merge that brings nothing new saves and sends nothing.
  dictionary.mergeCloudEntries(dictionary.entries());
  settle();
  EXPECT_EQ(server.requestCount("PUT", "/api/v1/settings"), 2);
}

// No token is set, so both stores only save locally.
TEST_F(CloudUploadTest, SignedOutNothingIsSent) {
  UsageStats stats(settings, api, standard());
  stats.recordDictation("text", "raw", 1);
  UserDictionary dictionary(settings, api);
  dictionary.addEntry("word", DictionaryCategory::other);
  dictionary.removeEntry(dictionary.entries()[0].id);
  settle();
  // Counts requests of any method to any path.
  EXPECT_EQ(server.requestCount(FakeCloudServer::kAny, FakeCloudServer::kAny), 0);
  EXPECT_EQ(stats.history().size(), 1);
  EXPECT_TRUE(suite()->contains(UserDictionary::storageKey));
}

}  // namespace
