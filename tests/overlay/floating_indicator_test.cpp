/*
 * Tests FloatingWindowController, which turns notifications on the default center into
 * FloatingPanelState changes and shows or hides a 40×40 focus-free panel. The fixture builds the
 * panel and subscribes in its constructor, and it deletes the panel itself, because the panel is
 * still used after its controller is destroyed. The tests cover panel setup and placement, a full
 * dictation sequence, fallbacks for missing or wrongly typed payload values, and the timed hide
 * after a cancel. That hide must not touch a newer dictation, and a destroyed controller must stop
 * reacting.
 */
#include "overlay/floating_window_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/wait.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;
using Mode = FloatingDisplayMode;

namespace {

// Posts with an empty userInfo by default, which is the same as posting with no payload.
void post(const QString& name, const QVariantMap& userInfo = {}) {
  NotificationCenter::defaultCenter().post(name, userInfo);
}

class FloatingIndicatorTest : public ::testing::Test {
 protected:
  FloatingIndicatorTest() {
    controller.setupPanel();
    controller.observeNotifications();
  }
  // The panel is deleted here, not by the controller. The last test relies on this when it uses
  // the panel after its controller is gone.
  ~FloatingIndicatorTest() override { delete controller.panel(); }

  bool shown() const { return controller.panel()->isVisible(); }

  FloatingPanelState state;
  // Members are built in declaration order, so state exists before the controller that is given
  // it, and it is destroyed after the controller.
  FloatingWindowController controller{state};
};

TEST_F(FloatingIndicatorTest, APanelThatNeverTakesTheFocusBuiltHidden) {
  QWidget* panel = controller.panel();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(shown());
  EXPECT_EQ(panel->size(), QSize(40, 40));
  const Qt::WindowFlags flags = panel->windowFlags();
  EXPECT_EQ(panel->windowType(), Qt::Tool);
  for (Qt::WindowType flag :
       {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
}

TEST_F(FloatingIndicatorTest, PlacedCentredAndFortyEightAboveTheBottomOfTheVisibleArea) {
  post(Notifications::startRecording);
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_TRUE(screen);
  const QRect frame = controller.panel()->geometry();
  EXPECT_EQ(frame.center().x() + 1, screen->geometry().center().x() + 1);
  // QRect::bottom() is top + height − 1, so adding 1 gives the exclusive edge. For an available
  // bottom of 1039, the panel's bottom must be 1039 + 1 − 48 − 1 = 991.
  EXPECT_EQ(frame.bottom() + 1, screen->availableGeometry().bottom() + 1 - 48);
}

TEST_F(FloatingIndicatorTest, AWholeDictationDrivesTheState) {
  using namespace Notifications;
  // The level is preset to a non-zero value, so the check below shows that a start resets it to 0.
  state.setAudioLevel(0.7f);
  post(startRecording);
  EXPECT_EQ(state.displayMode(), Mode::recording);
  EXPECT_EQ(state.audioLevel(), 0.0f);
  EXPECT_TRUE(shown());

  post(recordingModeChanged, {{Key::isTranslateMode, true}});
  EXPECT_TRUE(state.isTranslateMode());
  post(audioLevel, {{Key::level, QVariant(0.5f)}});
  EXPECT_EQ(state.audioLevel(), 0.5f);

  post(stopRecording);
  EXPECT_EQ(state.displayMode(), Mode::thinking);
  post(startOptimizing);
  EXPECT_EQ(state.displayMode(), Mode::optimizing);
  EXPECT_TRUE(shown());

  post(audioLevel, {{Key::level, QVariant(0.3f)}});
  // Idle zeroes the level even right after a 0.3 reading, and it hides the panel. Translate mode
  // is not reset.
  post(idle);
  EXPECT_EQ(state.displayMode(), Mode::hidden);
  EXPECT_EQ(state.audioLevel(), 0.0f);
  EXPECT_FALSE(shown());
  EXPECT_TRUE(state.isTranslateMode()) << "kept between dictations";
}

TEST_F(FloatingIndicatorTest, MissingOrMistypedValuesFallBack) {
  using namespace Notifications;
  struct Case {
    const char* what;
    QVariantMap userInfo;
  };
  // The level is accepted only as a float QVariant. A double 0.5, the text "0.5" and a missing key
  // all give 0.
  const Case cases[] = {{"missing", {}},
                        {"a double, not a float", {{Key::level, QVariant(0.5)}}},
                        {"text", {{Key::level, QStringLiteral("0.5")}}}};
  for (const Case& c : cases) {
    // A non-zero preset on each pass makes the fallback to 0 visible.
    state.setAudioLevel(0.9f);
    post(audioLevel, c.userInfo);
    EXPECT_EQ(state.audioLevel(), 0.0f) << c.what;
  }
  // Translate mode is accepted only as a bool. A missing key, the string "true" and the int 1 all
  // read as false.
  for (const QVariantMap& userInfo :
       {QVariantMap{}, QVariantMap{{Key::isTranslateMode, QStringLiteral("true")}},
        QVariantMap{{Key::isTranslateMode, 1}}}) {
    state.setIsTranslateMode(true);
    post(recordingModeChanged, userInfo);
    EXPECT_FALSE(state.isTranslateMode())
        << userInfo.value(Key::isTranslateMode).toString().toStdString();
  }
}

// Stop, optimize and cancel change the mode even with no start, but none of them makes the panel
// visible.
TEST_F(FloatingIndicatorTest, OnlyAStartBringsThePanelOnScreen) {
  post(Notifications::stopRecording);
  EXPECT_EQ(state.displayMode(), Mode::thinking);
  post(Notifications::startOptimizing);
  EXPECT_EQ(state.displayMode(), Mode::optimizing);
  post(Notifications::recordingCancelled);
  EXPECT_EQ(state.displayMode(), Mode::cancelled);
  EXPECT_FALSE(shown());
}

TEST_F(FloatingIndicatorTest, TheCancelMarkHidesOneAndAHalfSecondsLater) {
  post(Notifications::startRecording);
  QElapsedTimer clock;
  clock.start();
  post(Notifications::recordingCancelled);
  EXPECT_EQ(state.displayMode(), Mode::cancelled);
  // The mark stays on screen until it hides, which a timer never does early.
  bool shownUntilHidden = true;
  // Each poll before the hide requires the mode to still be cancelled and the panel to be visible.
  // The final mode is hidden only after at least 1500 ms.
  EXPECT_TRUE(waitUntil(
      [&] {
        if (state.displayMode() == Mode::hidden) return true;
        shownUntilHidden = shownUntilHidden && state.displayMode() == Mode::cancelled && shown();
        return false;
      },
      10s));
  EXPECT_GE(clock.elapsed(), 1500);
  EXPECT_TRUE(shownUntilHidden);
  EXPECT_FALSE(shown());
}

TEST_F(FloatingIndicatorTest, TheDelayedHideLeavesANewerDictationAlone) {
  // A short delay keeps the test quick. The 350 ms spin below is well past 200 ms, so a pending
  // hide would have run by then.
  controller.setCancelledHideDelay(200ms);
  // A new start within the delay keeps the panel.
  post(Notifications::startRecording);
  post(Notifications::recordingCancelled);
  post(Notifications::startRecording);
  spinFor(350ms);
  EXPECT_EQ(state.displayMode(), Mode::recording);
  EXPECT_TRUE(shown());

  // Cancel, start, cancel: the first block finds the second cancel mark and hides it (the second
  // block waits far longer than the test does, so only the first can have hidden it).
  post(Notifications::recordingCancelled);
  post(Notifications::startRecording);
  controller.setCancelledHideDelay(1h);
  post(Notifications::recordingCancelled);
  EXPECT_TRUE(waitUntil([&] { return !shown(); }, 10s));
  EXPECT_EQ(state.displayMode(), Mode::hidden);
  // The 200 ms delay is restored so that the last part can check a pending hide within its 300 ms
  // spin.
  controller.setCancelledHideDelay(200ms);

  // Idle while cancelled hides at once; the later block changes nothing.
  post(Notifications::startRecording);
  post(Notifications::recordingCancelled);
  post(Notifications::idle);
  EXPECT_FALSE(shown());
  // After idle hides the panel, a stop still moves the mode to thinking. The spin then checks that
  // the cancel's pending hide does not reset it to hidden.
  post(Notifications::stopRecording);  // the mode moves on while off screen
  spinFor(300ms);
  EXPECT_EQ(state.displayMode(), Mode::thinking);
}

TEST_F(FloatingIndicatorTest, NothingHappensOnceTheControllerIsGone) {
  auto gone = std::make_unique<FloatingWindowController>(state);
  gone->setupPanel();
  gone->observeNotifications();
  QWidget* panel = gone->panel();
  // The controller is destroyed, but its panel stays alive. A start posted afterwards must not
  // make that panel visible.
  gone.reset();
  controller.setCancelledHideDelay(50ms);
  post(Notifications::startRecording);
  EXPECT_FALSE(panel->isVisible());
  delete panel;
}

}  // namespace
