/*
 * Tests the delayed upload of the writing style, and of a custom style's prompt text, while a
 * token is set. The fixture sets a 200 ms delay and installs an uploader that records each call
 * with its time. A burst of changes collapses into one upload that carries the last values.
 * Switching to another token, or signing out, drops the pending upload and the session's custom
 * prompt data. A separate test pins the exact stored form the custom prompt cache must have to
 * load.
 */
#include <QElapsedTimer>
#include <QThread>

#include "settings_fixture.h"
#include "support/wait.h"

using namespace tolvane;
using nlohmann::json;
using test::SettingsTest;

namespace {

struct Upload {
  QString style;
  std::optional<QString> prompt;
  // Milliseconds on clock, which starts after the delay and uploader are set.
  qint64 atMs;
};

class CloudSyncTest : public SettingsTest {
 protected:
  CloudSyncTest() {
    // 200 ms keeps the tests short. The 300 to 400 ms spins below outlast this delay.
    settings.setCloudSyncDelay(std::chrono::milliseconds(200));
    settings.setCloudSettingsUploader([this](const QString& style, const auto& prompt) {
      uploads.push_back({style, prompt, clock.elapsed()});
    });
    clock.start();
  }

  AppSettings settings;
  std::vector<Upload> uploads;
  QElapsedTimer clock;
};

TEST_F(CloudSyncTest, ABurstOfChangesUploadsOnceWithTheLastValue) {
  settings.setAuthToken("tok");
  settings.setWritingStyleKey("formal");
  // The event loop stands still meanwhile, so that the first delay cannot run out before the
  // second change however long a loaded machine keeps this thread waiting.
  QThread::msleep(100);
  // This time is read before the second setter, so it is never later than that change. An upload
  // at least 190 ms after it shows the delay was restarted.
  const qint64 lastChange = clock.elapsed();  // before the change: a lower bound of its time
  settings.setWritingStyleKey("casual");
  ASSERT_TRUE(test::waitUntil([&] { return !uploads.empty(); }));
  // Running the event loop for twice the delay would expose a second upload.
  test::spinFor(std::chrono::milliseconds(400));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].style, "casual");
  // A non-custom style is uploaded without prompt text.
  EXPECT_EQ(uploads[0].prompt, std::nullopt);
  EXPECT_GE(uploads[0].atMs - lastChange, 190) << "the delay restarts at each change";
}

// Without a token nothing is scheduled, and nothing is uploaded after 300 ms either.
TEST_F(CloudSyncTest, SignedOutSchedulesNothing) {
  settings.setWritingStyleKey("formal");
  settings.setLlmSystemPrompt("prompt");
  EXPECT_FALSE(settings.isCloudSyncPending());
  test::spinFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(uploads.empty());
}

TEST_F(CloudSyncTest, ACustomStyleCarriesItsCachedPromptText) {
  settings.setAuthToken("tok");
  // Both entries use id 42. The prompt lookup takes the first one.
  settings.setCustomPromptsCache({{"42", "first", "P"}, {"42", "second", "Q"}});
  settings.setWritingStyleKey("custom:42");
  settings.setLlmSystemPrompt("ignored");  // the pull assigns both: one upload
  ASSERT_TRUE(test::waitUntil([&] { return !uploads.empty(); }));
  test::spinFor(std::chrono::milliseconds(300));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].style, "custom:42");
  EXPECT_EQ(uploads[0].prompt, "P") << "the first entry with the id wins";

  uploads.clear();
  // No cached entry has id 43, so the upload carries no prompt text.
  settings.setWritingStyleKey("custom:43");
  ASSERT_TRUE(test::waitUntil([&] { return !uploads.empty(); }));
  EXPECT_EQ(uploads[0].style, "custom:43");
  EXPECT_EQ(uploads[0].prompt, std::nullopt);
}

using CustomPromptCacheTest = SettingsTest;

// The cache is stored as data under custom_prompts_cache. Only an array of objects with string id,
// name and promptText loads. A different field name, a numeric id, an object or non-JSON text
// gives an empty cache and stays in storage untouched.
TEST_F(CustomPromptCacheTest, LoadsOnlyTheExactStoredForm) {
  const auto store = [&](const char* text) {
    suite()->setData("custom_prompts_cache", QByteArray(text));
  };
  store(R"([{"id":"1","name":"Mail","promptText":"write"}])");
  EXPECT_EQ(AppSettings().customPromptsCache(),
            (QList<AppSettings::CustomPromptCacheEntry>{{"1", "Mail", "write"}}));

  for (const char* bad :
       {R"([{"id":"1","name":"Mail","prompt_text":"write"}])",
        R"([{"id":1,"name":"Mail","promptText":"write"}])", R"({"id":"1"})", "garbage"}) {
    store(bad);
    EXPECT_TRUE(AppSettings().customPromptsCache().isEmpty()) << bad;
    EXPECT_EQ(suite()->data("custom_prompts_cache"), QByteArray(bad)) << "left in storage";
  }
  // The last stored value is the non-JSON one, so looking up by id finds nothing.
  EXPECT_EQ(AppSettings().customPromptText("1"), std::nullopt);
}

TEST_F(CloudSyncTest, AnotherSessionDropsTheCustomPromptsAndAPendingUpload) {
  // A pending upload, the cache and the prompt text of the cloud settings are the session's;
  // setting the same token again keeps the session.
  const struct {
    const char* next;
    bool kept;
  } cases[] = {{"tok-a", true}, {"tok-b", false}, {"", false}};
  // Each pass signs in again with tok-a and rebuilds the data, so the cases do not affect each
  // other. uploads is cleared after scheduling, so only an upload made after the token change is
  // counted.
  for (const auto& c : cases) {
    settings.setAuthToken("tok-a");
    settings.setCustomPromptsCache({{"42", "甲的风格", "甲的私密要求"}});
    settings.setLlmSystemPrompt("甲的私密要求");
    settings.setWritingStyleKey("custom:42");
    ASSERT_TRUE(settings.isCloudSyncPending());
    uploads.clear();

    settings.setAuthToken(c.next);
    // Keeping the same token keeps the pending upload, which still fires.
    if (c.kept) EXPECT_TRUE(test::waitUntil([&] { return !uploads.empty(); })) << c.next;
    test::spinFor(std::chrono::milliseconds(400));  // longer than the upload's delay
    EXPECT_EQ(uploads.size(), c.kept ? 1u : 0u) << c.next;
    EXPECT_EQ(settings.customPromptText("42").has_value(), c.kept) << c.next;
    EXPECT_EQ(settings.llmSystemPrompt().isEmpty(), !c.kept) << c.next;
    // Only the cache and the system prompt are dropped. The style key survives even when it names
    // a dropped entry.
    EXPECT_EQ(settings.writingStyleKey(), "custom:42") << "the choice itself stays";
    // A reloaded store confirms that the removal reached storage and not just memory.
    AppSettings reloaded;
    EXPECT_EQ(reloaded.customPromptsCache().isEmpty(), !c.kept) << c.next;
    EXPECT_EQ(reloaded.llmSystemPrompt().isEmpty(), !c.kept) << c.next;
  }
}

}  // namespace
