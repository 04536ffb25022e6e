/*
 * Tests the guide page's view model beside a real dictation controller that runs on a recognizer
 * returning a fixed text. The fixture appends the name of each state the model reports through
 * guideStateChanged, so each case compares the whole sequence up to the controller's final "idle"
 * post. Other tests post notifications straight to the default center to check the delayed return
 * to the idle state, how malformed user info is read, when key caps are re-read, and that asking
 * to log in shows settings before it requests the account section on a later turn.
 */
#include "ui/main/guide_view_model.h"

#include <QSignalSpy>

#include "dictation/dictation_fixture.h"
#include "dictation/tolvane_input_controller.h"
#include "speech/recognizer.h"
#include "ui/main/settings_opener.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;

namespace {

// A recognizer that returns a set text.
class ScriptedRecognizer : public Recognizer {
 public:
  // Setting ready to false makes the recognizer report not ready, which drives the case where the
  // model never loads.
  bool isReady() const override { return ready; }
  void startRecording() override {}
  // The future is already finished, so stopping hands the text back at once; clearing text gives
  // the empty-recognition case.
  QFuture<QString> stopRecordingAsync() override { return QtFuture::makeReadyFuture(text); }
  void cancelRecording() override {}
  bool ready = true;
  QString text = QStringLiteral("你好");
};

// Turns each state into its enumerator name so the recorded sequence compares as plain strings;
// "?" is reached only for a value outside the listed enumerators.
const char* name(GuideState state) {
  switch (state) {
    case GuideState::idleRecognition:
      return "idleRecognition";
    case GuideState::idleTranslation:
      return "idleTranslation";
    case GuideState::recording:
      return "recording";
    case GuideState::processing:
      return "processing";
    case GuideState::completed:
      return "completed";
  }
  return "?";
}

// The guide beside a real dictation controller, noting every state the demo passes through.
class GuideTest : public test::DictationTest {
 protected:
  // The controller is built from recognizer in the initializer list; recognizer is declared before
  // controller, so it is constructed first. The 400ms reset delay keeps each case's wait for the
  // idle state short.
  GuideTest() : controller(recognizer, rewriter, settings, hotkeys) {
    guide.setResetDelay(400ms);
    QObject::connect(&guide, &GuideViewModel::guideStateChanged,
                     [this] { states << name(guide.guideState()); });
  }

  // Waits for "idle" as the newest post. It checks the last post rather than any post, so an
  // earlier idle left in the log would not count; callers clear log.posts first.
  void waitForIdle() {
    ASSERT_TRUE(
        test::waitUntil([&] { return !log.posts.isEmpty() && log.posts.last() == "idle"; }));
  }
  // The first press starts recording and the wait makes sure it really has, so the second press
  // stops that recording instead of arriving before it began.
  void dictate() {
    press();
    ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
    press();
    waitForIdle();
  }

  ScriptedRecognizer recognizer;
  TolvaneInputController controller;
  GuideViewModel guide{settings};
  QStringList states;
};

TEST_F(GuideTest, FollowsRealDictations) {
  struct Case {
    const char* name;
    GuideTab tab;
    std::function<void()> run;
    QStringList statesUntilIdle;  // the demo as the controller's last post leaves it
    bool translateMode;
    const char* raw;
    const char* optimized;
  };
  const Case cases[] = {
      {"a complete dictation, signed out",
       GuideTab::recognition,
       [this] { dictate(); },
       {"recording", "processing", "completed"},
       false,
       "你好",
       "你好"},
      {"a rewritten dictation",
       GuideTab::recognition,
       [this] {
         // Signing in turns on rewriting, which is why the expected optimized text carries a
         // prefix while the raw text does not.
         signIn();
         dictate();
       },
       {"recording", "processing", "completed"},
       false,
       "你好",
       "【优化】你好"},
      {"translation mode",
       GuideTab::translation,
       [this] {
         signIn();
         // With the translation key set to left Option and the option flag held, the press is
         // taken as translation, so translateMode is expected true and the optimized text carries
         // the English target prefix.
         hotkeys.translateHotkey = HotkeyDescriptor{HotkeyDescriptor::leftOptionKeyCode, 0};
         services.keys.flags = ModifierFlag::option;
         dictate();
       },
       {"recording", "processing", "completed"},
       true,
       "你好",
       "【译:English】你好"},
      {"an empty recognition ends on idle alone",
       GuideTab::recognition,
       [this] {
         // An empty recognition skips completed and goes from processing straight to the
         // recognition idle state, leaving both texts empty.
         recognizer.text.clear();
         dictate();
       },
       {"recording", "processing", "idleRecognition"},
       false,
       "",
       ""},
      {"a cancel",
       GuideTab::translation,
       [this] {
         press();
         ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
         // A cancel ends with "recordingCancelled" rather than "idle", so the case waits for that
         // post; the demo then returns to the selected translation tab's idle state.
         NotificationCenter::defaultCenter().post(Notifications::tapCancel);
         ASSERT_TRUE(test::waitUntil([&] { return log.posts.contains("recordingCancelled"); }));
       },
       {"recording", "idleTranslation"},
       false,
       "",
       ""},
      {"a model that never loads",
       GuideTab::recognition,
       [this] {
         // A 1ms poll lets the never-ready wait end quickly. Only one press is made, since the
         // recording never gets far enough to be stopped.
         controller.setReadyPollInterval(1ms);
         recognizer.ready = false;
         press();
         waitForIdle();
       },
       {"recording", "idleRecognition"},
       false,
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tab is set before states is cleared, so any state change caused by switching tabs is not
    // counted in this case's sequence.
    guide.setSelectedTab(c.tab);
    guide.clearTexts();
    states.clear();
    // Clearing the log keeps waitForIdle from matching an "idle" left by the previous case.
    log.posts.clear();
    c.run();
    EXPECT_EQ(states, c.statesUntilIdle);
    EXPECT_EQ(guide.isTranslateMode(), c.translateMode);
    EXPECT_EQ(guide.rawText(), QString::fromUtf8(c.raw));
    EXPECT_EQ(guide.optimizedText(), QString::fromUtf8(c.optimized));
    // A result gives way to the selected tab's instructions after the delay.
    ASSERT_TRUE(test::waitUntil([&] { return guide.guideState() == idleState(c.tab); }));
    EXPECT_FALSE(guide.isResetPending());
    // Releasing the option flag and ending the session lets the next case start signed out, with
    // no modifier held.
    services.keys.flags = 0;
    settings.clearSession();
  }
}

TEST_F(GuideTest, ANewRecordingCancelsThePendingReturnAndASecondCommitRestartsIt) {
  dictate();
  ASSERT_EQ(guide.guideState(), GuideState::completed);
  // The press comes 100ms into the 400ms delay. The 450ms spin then runs to 550ms, past the point
  // where the first reset would have fired.
  test::spinFor(100ms);
  press();  // well within the result's delay
  ASSERT_TRUE(test::waitUntil([&] { return controller.isRecording(); }));
  test::spinFor(450ms);
  EXPECT_EQ(guide.guideState(), GuideState::recording) << "the old reset must not end it";
  press();
  waitForIdle();

  // Two commits half a delay apart: the result stays until the delay after the second. Half a
  // delay is as much room as a loaded machine can get between the end of the first delay and
  // that of the second.
  guide.setResetDelay(1200ms);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(Notifications::commitText, {{"text", "一"}, {"rawText", "一"}});
  test::spinFor(600ms);
  center.post(Notifications::commitText, {{"text", "二"}, {"rawText", "二"}});
  test::spinFor(800ms);
  EXPECT_EQ(guide.guideState(), GuideState::completed);
  EXPECT_EQ(guide.optimizedText(), "二");
  ASSERT_TRUE(test::waitUntil([&] { return guide.guideState() == GuideState::idleRecognition; }));
}

TEST_F(GuideTest, UnexpectedUserInfoNeverFails) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Only a real Boolean sets translate mode. The text "true" reads as false, and a post with no
  // user info also resets it to false.
  center.post(Notifications::recordingModeChanged, {{"isTranslateMode", true}});
  EXPECT_TRUE(guide.isTranslateMode());
  center.post(Notifications::recordingModeChanged, {{"isTranslateMode", "true"}});
  EXPECT_FALSE(guide.isTranslateMode()) << "a text is not a Boolean";
  center.post(Notifications::recordingModeChanged, {{"isTranslateMode", true}});
  center.post(Notifications::recordingModeChanged);
  EXPECT_FALSE(guide.isTranslateMode());

  center.post(Notifications::commitText, {{"text", "最终"}, {"rawText", "原始"}});
  // A commit whose text is not a string leaves the previous texts unchanged.
  center.post(Notifications::commitText, {{"text", 5}});
  EXPECT_EQ(guide.optimizedText(), "最终");
  EXPECT_EQ(guide.rawText(), "原始");
  EXPECT_TRUE(guide.canClear());
  // Clearing empties the texts and disables clearing, but the demo stays completed.
  guide.clearTexts();
  EXPECT_FALSE(guide.canClear());
  EXPECT_EQ(guide.guideState(), GuideState::completed) << "clearing leaves the demo";

  // Switching tabs leaves the completed result and shows that tab's idle state.
  guide.setSelectedTab(GuideTab::translation);
  EXPECT_EQ(guide.guideState(), GuideState::idleTranslation);
}

TEST_F(GuideTest, KeyCapsAreReadAtCreationAndOnHotkeyChanged) {
  // The fixture's hotkeys show as Fn and the Option symbol when the model is created.
  EXPECT_EQ(guide.hotkeyDisplay(), "Fn");
  EXPECT_EQ(guide.translateHotkeyDisplay(), "⌥");
  // Changing settings alone does not update the caps; only the hotkeyChanged post re-reads them. A
  // missing translation key still shows Option.
  settings.setActivateHotkey({49, ModifierFlag::command | ModifierFlag::shift});
  settings.setTranslateHotkey(std::nullopt);
  EXPECT_EQ(guide.hotkeyDisplay(), "Fn") << "only the announcement re-reads the key caps";
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
  EXPECT_EQ(guide.hotkeyDisplay(), settings.activateHotkey().displayString());
  EXPECT_NE(guide.hotkeyDisplay(), "Fn");
  EXPECT_EQ(guide.translateHotkeyDisplay(), "⌥") << "no translation key reads as Option";

  QSignalSpy language(&guide, &GuideViewModel::translateTargetLanguageChanged);
  QSignalSpy login(&guide, &GuideViewModel::isLoggedInChanged);
  settings.setTranslateTargetLanguage("日本語");
  EXPECT_EQ(guide.translateTargetLanguage(), "日本語");
  EXPECT_FALSE(guide.isLoggedIn());
  signIn();
  EXPECT_TRUE(guide.isLoggedIn());
  EXPECT_EQ(language.count(), 1);
  // The login signal is checked only for at least one emission, because the number of times signIn
  // emits it is not fixed here.
  EXPECT_GE(login.count(), 1);
}

TEST_F(GuideTest, LoginShowsTheSettingsWindowBeforeAskingForTheAccountSection) {
  QStringList steps;
  setSettingsWindowShower([&] { steps << "show"; });
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &guide, [&](const Notification& n) {
        steps << "section:" + n.userInfo.value(Notifications::Key::section).toString();
      });
  // openLogin shows the settings window at once but posts the section request on a later
  // event-loop turn, so only "show" is present right away.
  guide.openLogin();
  EXPECT_EQ(steps, QStringList{"show"}) << "the request waits for a later turn";
  ASSERT_TRUE(test::waitUntil([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (QStringList{"show", "section:账户"}));
  // Clears the global shower so later tests do not record into a destroyed list.
  setSettingsWindowShower(nullptr);
}

}  // namespace
