/*
 * Tests the dictation controller against a scripted recognizer by sending hotkey presses and
 * cancel notifications through the fixture. Each test checks the posts the controller logs, the
 * sounds it plays, the calls the recognizer receives and the log lines it writes. A dictation is
 * one press to start and a second press to stop; the signed-in runs commit rewritten text, and the
 * signed-out runs commit the recognised text unchanged. The controller reacts asynchronously, so
 * the tests poll with waitUntil for a state or a post instead of sleeping for a fixed time.
 */
#include "dictation/tolvane_input_controller.h"

#include <QElapsedTimer>

#include <set>

#include "dictation_fixture.h"
#include "speech/recognizer.h"
#include "support/fakes/hotkey_services.h"

using namespace tolvane;
using test::DictationTest;

namespace {

// A recognizer that returns a set text and notes what was asked of it.
class ScriptedRecognizer : public Recognizer {
 public:
  // Tests set ready to false to make the controller wait for the model before it calls
  // startRecording.
  bool isReady() const override { return ready; }
  void startRecording() override { calls << "start"; }
  // The future is already finished, so the text is available at once; calls keeps the order of
  // start, stop and cancel so tests can compare exact sequences.
  QFuture<QString> stopRecordingAsync() override {
    calls << "stop";
    return QtFuture::makeReadyFuture(text);
  }
  void cancelRecording() override { calls << "cancel"; }
  bool ready = true;
  QString text = QStringLiteral("你好");
  QStringList calls;
};

class ControllerTest : public DictationTest {
 protected:
  // Members are built in declaration order, so recognizer is constructed before controller takes
  // it; rewriter, settings and hotkeys come from the fixture base and exist already.
  ControllerTest() : controller(recognizer, rewriter, settings, hotkeys) {}

  bool waitForIdle() {
    // A dictation that ends normally posts idle last; a cancelled one never posts idle, so this
    // wait only fits completed or timed-out dictations.
    return test::waitUntil([&] { return !log.posts.isEmpty() && log.posts.last() == "idle"; });
  }
  // One press to start and one to stop, each handled before the next.
  void dictate() {
    press();
    // The second press is sent only after the first has been handled, so the controller reads it
    // as the stop rather than as another start.
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
    press();
    ASSERT_TRUE(waitForIdle());
  }

  ScriptedRecognizer recognizer;
  TolvaneInputController controller;
};

TEST_F(ControllerTest, ACompleteDictationSignedIn) {
  signIn();
  dictate();
  // Each entry has the form name:argument; commitText carries the final text and the raw
  // recognised text, separated by a bar.
  EXPECT_EQ(log.posts, (QStringList{"startRecording", "recordingModeChanged:false", "audioLevel:0",
                                    "stopRecording", "startOptimizing",
                                    "commitText:【优化】你好|你好", "audioLevel:0", "idle"}));
  // The empty-recognition test plays only Tink, which ties Pop to the commit.
  EXPECT_EQ(services.sounds.played, (QStringList{"Tink", "Pop"}));
  EXPECT_EQ(recognizer.calls, (QStringList{"start", "stop"}));
  EXPECT_TRUE(lines.lines().contains("[Tolvane] 🤖 LLM 结果: 【优化】你好"));
  EXPECT_TRUE(lines.lines().contains("[Tolvane] ✅ 注入文字: 【优化】你好"));
}

TEST_F(ControllerTest, SignedOutCommitsTheRecognisedText) {
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:你好|你好"));
  // When signed out the text is committed as recognised and nothing is sent to the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ControllerTest, AnEmptyRecognitionEndsSilently) {
  signIn();
  // Empty text still posts startOptimizing, but there is no commitText, no Pop and no request.
  recognizer.text.clear();
  dictate();
  EXPECT_EQ(log.posts, (QStringList{"startRecording", "recordingModeChanged:false", "audioLevel:0",
                                    "stopRecording", "startOptimizing", "audioLevel:0", "idle"}));
  EXPECT_EQ(services.sounds.played, QStringList{"Tink"});
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ControllerTest, KeyUpsAreIgnoredAndAMissingFlagCountsAsAPress) {
  // A key-up must leave the controller idle; the 30 ms spin gives it time to react before the
  // check.
  press(false);
  test::spinFor(std::chrono::milliseconds(30));
  EXPECT_EQ(controller.recordingState(), RecordingState::idle);
  press(std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
}

TEST_F(ControllerTest, CancelEndsWithoutIdleAndTheNextDictationWorks) {
  // Cancelling while idle leaves no trace, since the later posts begin with startRecording.
  NotificationCenter::defaultCenter().post(Notifications::tapCancel);  // idle: nothing
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  NotificationCenter::defaultCenter().post(Notifications::tapCancel);
  // Two calls means the cancel has reached the recognizer; the recording is dropped without a
  // stop, and idle is never posted.
  ASSERT_TRUE(test::waitUntil([&] { return recognizer.calls.size() == 2; }));
  EXPECT_EQ(log.posts, (QStringList{"startRecording", "recordingModeChanged:false", "audioLevel:0",
                                    "recordingCancelled"}));
  EXPECT_EQ(recognizer.calls, (QStringList{"start", "cancel"})) << "the recording is dropped";

  log.posts.clear();
  dictate();
  EXPECT_TRUE(log.posts.contains("commitText:你好|你好"));
}

TEST_F(ControllerTest, PressesWhileRewritingAreIgnored) {
  signIn();
  // The 400 ms delay keeps the controller in optimizing long enough for the third press and the
  // cancel to arrive there; both are ignored, so there is one start and no cancellation.
  server.delayResponses("POST", "/api/v1/ai/optimize", std::chrono::milliseconds(400));
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  press();
  ASSERT_TRUE(
      test::waitUntil([&] { return controller.recordingState() == RecordingState::optimizing; }));
  press();
  NotificationCenter::defaultCenter().post(Notifications::tapCancel);
  ASSERT_TRUE(waitForIdle());
  EXPECT_EQ(log.posts.count("startRecording"), 1);
  EXPECT_FALSE(log.posts.contains("recordingCancelled"));
  EXPECT_EQ(recognizer.calls, (QStringList{"start", "stop"}));
}

TEST_F(ControllerTest, AStartWhileTheModelLoadsWaitsForIt) {
  // The controller already counts as recording while it polls for the model, but it calls start
  // only once isReady turns true.
  controller.setReadyPollInterval(std::chrono::milliseconds(10));
  recognizer.ready = false;
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  test::spinFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(recognizer.calls.isEmpty());
  recognizer.ready = true;
  ASSERT_TRUE(test::waitUntil([&] { return recognizer.calls == QStringList{"start"}; }));
  EXPECT_TRUE(lines.lines().contains("[Tolvane] ⏳ ASR 模型还在加载中，等待就绪..."));
}

TEST_F(ControllerTest, AModelThatNeverLoadsTimesOut) {
  // A 1 ms poll makes the wait run out quickly; the timeout posts idle with no stopRecording and
  // no audio level.
  controller.setReadyPollInterval(std::chrono::milliseconds(1));
  recognizer.ready = false;
  press();
  ASSERT_TRUE(waitForIdle());
  EXPECT_EQ(log.posts, (QStringList{"startRecording", "recordingModeChanged:false", "idle"}));
  EXPECT_TRUE(lines.lines().contains("[Tolvane] ❌ ASR 模型加载超时"));
  EXPECT_TRUE(recognizer.calls.isEmpty());

  // Cancelled during the wait: capture never starts, even when the model loads later.
  controller.setReadyPollInterval(std::chrono::milliseconds(20));
  log.posts.clear();
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  NotificationCenter::defaultCenter().post(Notifications::tapCancel);
  ASSERT_TRUE(test::waitUntil([&] { return log.posts.contains("recordingCancelled"); }));
  // The model becomes ready after the cancel; the 100 ms spin covers about five 20 ms polls, so a
  // wait still polling would have started capture.
  recognizer.ready = true;
  test::spinFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(recognizer.calls.contains("start"));
}

// A dictation cancelled while it waits for the model takes its wait along: the wait of the next
// dictation, started in the same turn, is the only one that can end it.
TEST_F(ControllerTest, AWaitEndsWithItsCancelledDictation) {
  // The first wait began at about 0 ms and would expire about 500 ms after the second press;
  // requiring at least 950 ms shows that the second dictation's own 1 s wait ended it, with about
  // 50 ms of slack.
  controller.setReadyPollInterval(std::chrono::milliseconds(10));  // 1 s in all
  recognizer.ready = false;
  press();
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  test::spinFor(std::chrono::milliseconds(500));
  NotificationCenter::defaultCenter().post(Notifications::tapCancel);
  press();
  QElapsedTimer sinceSecondPress;
  sinceSecondPress.start();
  ASSERT_TRUE(waitForIdle());
  EXPECT_GE(sinceSecondPress.elapsed(), 950) << "ended by the first dictation's wait";
  // Only one timeout is logged, because the cancelled dictation's wait ends silently.
  EXPECT_EQ(lines.lines().count("[Tolvane] ❌ ASR 模型加载超时"), 1);
  EXPECT_EQ(log.posts.count("startRecording"), 2);
}

// Mode true means the translation key was held at the first press; the commit is translated if the
// key was held at either press, as the second case shows with mode false and a translated commit.
TEST_F(ControllerTest, TheTranslationKeyDecidesAtEitherPress) {
  signIn();
  struct Case {
    const char* name;
    std::optional<HotkeyDescriptor> key;
    std::function<void(test::HeldKeys&)> holdAtFirst, holdAtSecond;
    const char* mode;
    const char* committed;
  };
  const auto option = [](test::HeldKeys& k) { k.flags = ModifierFlag::option; };
  const auto nothing = [](test::HeldKeys& k) {
    k.flags = 0;
    k.down.clear();
  };
  const auto f5 = [](test::HeldKeys& k) { k.down = {96}; };
  const std::vector<Case> cases = {
      {"held at the first press", HotkeyDescriptor{58, 0}, option, nothing, "true",
       "commitText:【译:English】你好|你好"},
      {"held only at the second press", HotkeyDescriptor{58, 0}, nothing, option, "false",
       "commitText:【译:English】你好|你好"},
      {"never held", HotkeyDescriptor{58, 0}, nothing, nothing, "false",
       "commitText:【优化】你好|你好"},
      {"another key: its own code counts", HotkeyDescriptor{96, ModifierFlag::command}, f5, nothing,
       "true", "commitText:【译:English】你好|你好"},
      {"another key: Option does not", HotkeyDescriptor{96, 0}, option, option, "false",
       "commitText:【优化】你好|你好"},
      {"no translation key", std::nullopt, option, option, "false", "commitText:【优化】你好|你好"},
  };
  for (const auto& c : cases) {
    // Each case sets its own translation key and clears the posts, then holds the keys for the
    // first press, changes them, and presses again.
    hotkeys.translateHotkey = c.key;
    log.posts.clear();
    c.holdAtFirst(services.keys);
    press();
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); })) << c.name;
    c.holdAtSecond(services.keys);
    press();
    ASSERT_TRUE(waitForIdle()) << c.name;
    EXPECT_TRUE(log.posts.contains(QStringLiteral("recordingModeChanged:") + c.mode)) << c.name;
    EXPECT_TRUE(log.posts.contains(QString::fromUtf8(c.committed)))
        << c.name << ": " << log.posts.join(", ").toStdString();
    // Keys are released so the next case starts with nothing held.
    nothing(services.keys);
  }
}

// The keys of the hotkey are held at each of its presses; they are never the translation key held.
TEST_F(ControllerTest, TheHotkeysOwnKeysNeverCountAsTheTranslationKey) {
  // Installs the shared fakes that registerHotkey needs and clears them on destruction, so no
  // shared pointer is left on a fake that has been destroyed.
  struct Registration {
    test::ScriptedKeyEventTap tap;
    test::FixedAccessibilityTrust trust;
    test::MemoryHostPreferences preferences;
    Registration() {
      KeyEventTap::setShared(&tap);
      AccessibilityTrust::setShared(&trust);
      HostPreferences::setShared(&preferences);
    }
    ~Registration() {
      KeyEventTap::setShared(nullptr);
      AccessibilityTrust::setShared(nullptr);
      HostPreferences::setShared(nullptr);
    }
  } registration;
  signIn();
  constexpr std::uint64_t control = ModifierFlag::control, option = ModifierFlag::option,
                          shift = ModifierFlag::shift;
  struct Case {
    const char* name;
    HotkeyDescriptor hotkey, translation;
    std::uint64_t flags;  // held at both presses, with the keys below
    std::set<std::uint16_t> down;
    bool translates;
  };
  // Held keys that belong to the registered hotkey never turn on translation; only the last two
  // cases, which hold a key outside the hotkey, translate.
  const std::vector<Case> cases = {
      {"Ctrl+Option+K, either Option",
       {40, control | option},
       {58, 0},
       control | option,
       {58},
       false},
      {"Option+K, the right Option key", {40, option}, {61, 0}, option, {61}, false},
      {"the right Option key alone, either Option", {61, 0}, {58, 0}, option, {61}, false},
      {"Fn alone, Fn", {63, 0}, {63, 0}, ModifierFlag::function, {63}, false},
      {"Ctrl+Shift+K, Option held besides",
       {40, control | shift},
       {58, 0},
       control | shift | option,
       {58},
       true},
      {"Fn alone, Option held besides",
       {63, 0},
       {58, 0},
       ModifierFlag::function | option,
       {63, 58},
       true},
  };
  for (const Case& c : cases) {
    // Each case registers its own hotkey and unregisters it at the end, so no registration carries
    // over into the next case.
    hotkeys.registerHotkey(c.hotkey.keyCode, c.hotkey.modifiers);
    hotkeys.translateHotkey = c.translation;
    services.keys.flags = c.flags;
    services.keys.down = c.down;
    log.posts.clear();
    dictate();
    const QString mode = c.translates ? "true" : "false";
    const QString committed = c.translates ? QStringLiteral("commitText:【译:English】你好|你好")
                                           : QStringLiteral("commitText:【优化】你好|你好");
    EXPECT_TRUE(log.posts.contains("recordingModeChanged:" + mode)) << c.name;
    EXPECT_TRUE(log.posts.contains(committed))
        << c.name << ": " << log.posts.join(", ").toStdString();
    hotkeys.unregister();
  }
}

}  // namespace
