/*
 * Shows a 40 x 40 indicator near the bottom centre of the active window's screen, and drives it
 * from dictation notifications. Starting a recording sets recording mode, resets the level, then
 * places and shows the panel. Stopping moves it to thinking, and optimizing moves it on to
 * optimizing. A cancel shows the cancel mark, then hides the panel after a delay. Idle hides it at
 * once. The panel exists only after setupPanel, and before that the show and hide calls do
 * nothing. observeNotifications must be called before any of this reaches the state.
 */
#include "overlay/floating_window_controller.h"

#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "overlay/desktop_screen.h"
#include "overlay/indicator_views.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"

namespace tolvane {
namespace {

constexpr int kSize = 40;
// The gap between the panel's lower edge and the bottom of the visible area.
constexpr int kAboveBottom = 48;

}  // namespace

// --- Panel ------------------------------------------------------------------------------------

ClickablePanel::ClickablePanel(FloatingPanelState& state)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint |
                           Qt::X11BypassWindowManagerHint) {
  // Kept out of the window manager's hands: a managed window can still be handed the focus
  // when it appears, whatever it asks for.
  setObjectName(QStringLiteral("floatingPanel"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("Tolvane"));
  setFixedSize(kSize, kSize);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new FloatingWindowView(state, this);
  layout->addWidget(view_);
}

// Checked at each show, because a compositor can start or stop between shows.
void ClickablePanel::showEvent(QShowEvent* event) {
  // Without a compositor a translucent window shows black corners: cut it to its circle.
  if (hasCompositor(*this)) {
    clearMask();
  } else {
    setMask(QRegion(0, 0, kSize, kSize, QRegion::Ellipse));
  }
  QWidget::showEvent(event);
}

// --- Controller -------------------------------------------------------------------------------

FloatingWindowController::FloatingWindowController(FloatingPanelState& state, QObject* parent)
    : QObject(parent), state_(state) {}

FloatingWindowController::~FloatingWindowController() = default;

void FloatingWindowController::setupPanel() {
  panel_ = new ClickablePanel(state_);
  placePanel();
}

void FloatingWindowController::placePanel() {
  QScreen* screen = screenOfActiveWindow();
  if (!screen) return;  // keeps its previous frame
  const QRect full = screen->geometry();
  // On a 1920 x 1080 screen at the origin whose visible area ends at 1039, centre().x() is 959.
  // That gives x = 959 + 1 - 20 = 940 and y = 1040 - 48 - 40 = 952.
  const QRect visible = screen->availableGeometry();
  panel_->setFixedSize(kSize, kSize);
  // Centred on the whole screen, its lower edge 48 above the bottom of the visible area.
  panel_->move(full.center().x() + 1 - kSize / 2, visible.bottom() + 1 - kAboveBottom - kSize);
}

void FloatingWindowController::showPanel() {
  if (!panel_) return;
  // Placed again on each show, so the panel follows the active window to its screen.
  placePanel();
  panel_->show();
  panel_->raise();
}

void FloatingWindowController::orderOut() {
  if (panel_) panel_->hide();
}

void FloatingWindowController::observeNotifications() {
  using namespace Notifications;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(startRecording, this, [this](const Notification&) {
    state_.setDisplayMode(FloatingDisplayMode::recording);
    // Starts each dictation at level zero, so no level is left over from the last one.
    state_.setAudioLevel(0);
    showPanel();
  });
  center.addObserver(recordingModeChanged, this, [this](const Notification& notification) {
    const QVariant value = notification.userInfo.value(Key::isTranslateMode);
    // A missing or non-bool value counts as not translating.
    state_.setIsTranslateMode(value.typeId() == QMetaType::Bool && value.toBool());
  });
  center.addObserver(audioLevel, this, [this](const Notification& notification) {
    const QVariant value = notification.userInfo.value(Key::level);
    // Only a float is read, so a level sent as any other type shows as silence.
    state_.setAudioLevel(value.typeId() == QMetaType::Float ? value.toFloat() : 0.0f);
  });
  center.addObserver(stopRecording, this, [this](const Notification&) {
    state_.setDisplayMode(FloatingDisplayMode::thinking);
  });
  center.addObserver(startOptimizing, this, [this](const Notification&) {
    state_.setDisplayMode(FloatingDisplayMode::optimizing);
  });
  center.addObserver(recordingCancelled, this, [this](const Notification&) {
    state_.setDisplayMode(FloatingDisplayMode::cancelled);
    // Hides only what is still the cancel mark: a newer dictation keeps its panel.
    QTimer::singleShot(cancelledHideDelay_, this, [this] {
      if (state_.displayMode() != FloatingDisplayMode::cancelled) return;
      state_.setDisplayMode(FloatingDisplayMode::hidden);
      orderOut();
    });
  });
  center.addObserver(idle, this, [this](const Notification&) {
    // The level is reset before the panel hides, so a later show starts quiet.
    state_.setAudioLevel(0);
    state_.setDisplayMode(FloatingDisplayMode::hidden);
    orderOut();
  });
}

}  // namespace tolvane
