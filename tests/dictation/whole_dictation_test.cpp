// One whole dictation without a display: hotkey notifications drive the real controller, the real
// recognizer (tiny model, scripted microphone), the real rewrite client against the fake cloud
// service and the real statistics store.
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cmath>

#include "dictation/tolvane_input_controller.h"
#include "dictation_fixture.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "speech/speech_recognizer.h"
#include "stores/usage_stats.h"
#include "support/fakes/scripted_audio_engine.h"
#include "support/tiny_model.h"

using namespace tolvane;

namespace {

// 1.5 s of a loud 440 Hz tone, 16-bit mono at 44.1 kHz.
QByteArray speech() {
  const int frames = 66150;
  QByteArray bytes(frames * 2, Qt::Uninitialized);
  auto* out = reinterpret_cast<std::int16_t*>(bytes.data());
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
  }
  return bytes;
}

class WholeDictationTest : public test::DictationTest {
 protected:
  WholeDictationTest() {
    EXPECT_TRUE(test::installTinyModel());
    recognizer.prepare();
  }

  // Press, let the microphone play, press again, and wait for the dictation to end.
  void dictate() {
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.isReady(); }, std::chrono::seconds(30)));
    press();
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording() && engine; }));
    ASSERT_TRUE(test::waitUntil([&] { return engine.load()->isRunning(); }));
    ASSERT_TRUE(engine.load()->waitUntilPlayed(std::chrono::seconds(10)));
    press();
    ASSERT_TRUE(test::waitUntil([&] { return !log.posts.isEmpty() && log.posts.last() == "idle"; },
                                std::chrono::seconds(30)));
  }

  std::atomic<test::ScriptedAudioEngine*> engine = nullptr;  // made on the capture queue
  SpeechRecognizer recognizer{[this] {
    auto scripted = std::make_unique<test::ScriptedAudioEngine>(
        AudioFormat{44100, 1, AudioFormat::SampleType::Int16}, speech(),
        test::ScriptedAudioEngine::Pace::RealTime);
    engine = scripted.get();
    return scripted;
  }};
  UsageStats stats{settings, api, UserDefaults::standard()};
  TolvaneInputController controller{recognizer, rewriter, settings, hotkeys};
};

TEST_F(WholeDictationTest, SignedIn) {
  const std::string user = signIn();
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:【优化】你好世界|你好世界"))
      << log.posts.join(", ").toStdString();

  ASSERT_EQ(stats.history().size(), 1);
  EXPECT_EQ(stats.history()[0].text, "【优化】你好世界");
  EXPECT_EQ(stats.history()[0].rawText, "你好世界");
  EXPECT_GT(stats.history()[0].duration, 1.0) << "from the first press to the commit";
  EXPECT_EQ(stats.totalCharacters(), 8);

  // A request is logged as it arrives and its record kept a moment later, once it is handled.
  ASSERT_TRUE(test::waitUntil([&] { return !server.usageRecords(user).empty(); }));
  const auto records = server.usageRecords(user);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["final_text"], "【优化】你好世界");
  EXPECT_EQ(records[0]["raw_text"], "你好世界");
  EXPECT_EQ(records[0]["llm_optimized"], true);
  EXPECT_EQ(records[0]["char_count"], 8);
}

// A rewrite answer that trickles in a byte at a time gives up at the user's time-out: the
// recognised text is typed, and the next press dictates again.
TEST_F(WholeDictationTest, ARewriteThatNeverEndsGivesWayToTheNextDictation) {
  signIn();
  settings.setLlmTimeoutSeconds(1);
  server.dripResponses("POST", "/api/v1/ai/optimize", std::chrono::milliseconds(200), 1);
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:你好世界|你好世界"))
      << log.posts.join(", ").toStdString();
  EXPECT_EQ(lines.linesStartingWith("[Tolvane] ⏰ LLM 请求超时").size(), 1);

  log.posts.clear();
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:【优化】你好世界|你好世界"))
      << log.posts.join(", ").toStdString();
}

// Escape and a press handled in the same turn: the new dictation records and commits its text.
TEST_F(WholeDictationTest, EscapeAndAPressInOneTurnStartAFreshRecording) {
  ASSERT_TRUE(test::waitUntil([&] { return recognizer.isReady(); }, std::chrono::seconds(30)));
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording() && engine; }));
  ASSERT_TRUE(test::waitUntil([&] { return engine.load()->isRunning(); }));
  test::spinFor(std::chrono::milliseconds(200));

  NotificationCenter::defaultCenter().post(Notifications::tapCancel);
  press();
  ASSERT_TRUE(test::waitUntil([&] { return log.posts.count("startRecording") == 2; }));
  EXPECT_TRUE(recognizer.isListening());
  // The cancelled run may still be running: the second start is awaited itself.
  ASSERT_TRUE(engine.load()->waitUntilStarted(2, std::chrono::seconds(10)));
  ASSERT_TRUE(engine.load()->waitUntilPlayed(std::chrono::seconds(10)));
  press();
  ASSERT_TRUE(test::waitUntil([&] { return !log.posts.isEmpty() && log.posts.last() == "idle"; },
                              std::chrono::seconds(30)));
  EXPECT_TRUE(log.posts.contains("commitText:你好世界|你好世界"))
      << log.posts.join(", ").toStdString();
  EXPECT_EQ(log.posts.count("recordingCancelled"), 1);
  EXPECT_TRUE(lines.linesStartingWith("[ASR] 📊 音频时长").size() == 1)
      << "the cancelled recording is dropped undecoded";
}

// While the recording is decoded the main loop keeps turning (the clipboard we own is served),
// and presses and Escape are ignored as while finalizing.
TEST_F(WholeDictationTest, TheMainLoopTurnsWhileTheRecordingIsDecoded) {
  QStringList seen;
  std::atomic<bool> looked = false;
  const int sink = Log::addSink([&](Log::Level, const QString& line) {
    if (line.startsWith("[ASR] 📝 解码 ")) {
      // On the recognizer's queue: the decode ends only once the main loop has looked, however
      // late a loaded machine lets it get there. A main loop that does not turn meanwhile still
      // sees the dictation over, when the wait has run out.
      QDeadlineTimer deadline(std::chrono::seconds(10));
      while (!looked && !deadline.hasExpired()) QThread::msleep(1);
      return;
    }
    if (line != "[ASR] ⏹ AVAudioEngine 已停止") return;
    // Queued behind everything the stop itself queues.
    QMetaObject::invokeMethod(
        &controller,
        [&] {
          seen << QString::number(int(controller.recordingState()))
               << QString::number(log.posts.contains("startOptimizing"));
          press();
          NotificationCenter::defaultCenter().post(Notifications::tapCancel);
          looked = true;
        },
        Qt::QueuedConnection);
  });
  dictate();
  ASSERT_TRUE(test::waitUntil([&] { return !seen.isEmpty(); }));
  Log::removeSink(sink);
  EXPECT_EQ(seen, QStringList({QString::number(int(RecordingState::finalizing)), "0"}));
  QStringList posts = log.posts;
  posts.removeIf([](const QString& post) {  // the live levels
    return post.startsWith("audioLevel:") && post != "audioLevel:0";
  });
  EXPECT_EQ(posts, (QStringList{"startRecording", "recordingModeChanged:false", "audioLevel:0",
                                "stopRecording", "startOptimizing", "commitText:你好世界|你好世界",
                                "audioLevel:0", "idle"}))
      << log.posts.join(", ").toStdString();
}

TEST_F(WholeDictationTest, SignedOut) {
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:你好世界|你好世界"));
  ASSERT_EQ(stats.history().size(), 1);
  EXPECT_EQ(stats.history()[0].text, stats.history()[0].rawText);
  test::spinFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(server.requests().empty()) << "nothing leaves the machine when signed out";
}

}  // namespace
