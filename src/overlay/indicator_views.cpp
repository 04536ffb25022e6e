/*
 * Paints each mode of the floating indicator as a 40 x 40 circle and animates the change from one
 * mode to the next. The drawing structs keep no state: each paint takes the painter plus a value
 * already derived from time, such as bar heights, a shimmer phase or a ring angle, so the root
 * view decides when, at what size and at what opacity each is drawn. FloatingWindowView listens to
 * the shared FloatingPanelState and keeps the current appearance and at most one outgoing one. On
 * each paint it blends the two by the spring's progress, and a 16 ms timer drives repaints only
 * while the view is shown.
 */
#include "overlay/indicator_views.h"

#include <QConicalGradient>
#include <QDateTime>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvane {
namespace {

constexpr double kSize = 40;
constexpr double kPi = 3.14159265358979323846;
// Both are in the drawing's own 40 x 40 coordinates; paintEvent translates the painter so that
// this box sits in the middle of the widget.
const QPointF kCentre(kSize / 2, kSize / 2);
const QRectF kCircle(0, 0, kSize, kSize);

QColor rgb(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

void fillCircle(QPainter& painter, const QBrush& brush) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(brush);
  painter.drawEllipse(kCircle);
}

// The standard ease-in-out curve, a cubic Bézier through (0.42, 0) and (0.58, 1).
double easeInOut(double x) {
  // One coordinate of a cubic Bézier whose end values are 0 and 1 and whose control values are p1
  // and p2, at parameter s.
  auto bezier = [](double s, double p1, double p2) {
    const double r = 1 - s;
    return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
  };
  // Bisection on the parameter finds the s whose x equals the input, and 30 halvings narrow it to
  // about 1e-9; the y curve, with control values 0 and 1, then gives the eased value. Example: x =
  // 0.5 gives s = 0.5 by symmetry, and y = 0.5.
  double low = 0, high = 1;
  for (int i = 0; i < 30; ++i) {
    const double mid = (low + high) / 2;
    (bezier(mid, 0.42, 0.58) < x ? low : high) = mid;
  }
  return bezier((low + high) / 2, 0, 1);
}

// Seconds since 00:00 UTC on 1 January 2001.
double wallClock() {
  constexpr qint64 kReferenceDateMs = 978307200000;
  return double(QDateTime::currentMSecsSinceEpoch() - kReferenceDateMs) / 1000.0;
}

double scaleFactor(FloatingDisplayMode mode) {
  // During a transition a recording circle grows from 85 % of full size, and every other circle
  // from 90 %; see paintEvent.
  return mode == FloatingDisplayMode::recording ? 0.85 : 0.9;
}

}  // namespace

// --- Drawings ---------------------------------------------------------------------------------

std::array<double, CircleWaveformView::barCount> CircleWaveformView::barHeights(float level,
                                                                                double t) {
  const double l = level >= 0 ? double(level) : 0.0;  // NaN fails the comparison
  std::array<double, barCount> heights{};
  for (int i = 0; i < barCount; ++i) {
    // Example: level 0.5 with the sine at 1 gives 3 + 7 + 1.25 = 11.25. In silence the swing is
    // 0.25 around 3, and the floor of 3 flattens its lower half. A level of 1 or more reaches the
    // cap of 20.
    double h = 3 + 14 * l + 2.5 * std::max(l, 0.1) * std::sin(5 * t + phases[i]);
    heights[i] = std::max(std::min(h, 20.0), 3.0);
  }
  return heights;
}

void CircleWaveformView::paint(QPainter& painter, const QRectF& frame, float level, double t) {
  constexpr double kBarWidth = 3, kSpacing = 3.5;
  // Three bars 3 wide with two gaps of 3.5 make a row 16 wide, which starts half that width left
  // of the frame's centre.
  const double rowWidth = barCount * kBarWidth + (barCount - 1) * kSpacing;
  double x = frame.center().x() - rowWidth / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(rgb(1, 1, 1, 0.9));
  for (double h : barHeights(level, t)) {
    // Each bar is centred vertically on the frame's centre, so it grows up and down alike.
    painter.drawRoundedRect(QRectF(x, frame.center().y() - h / 2, kBarWidth, h), 1.5, 1.5);
    x += kBarWidth + kSpacing;
  }
}

void RecordingCircleView::paint(QPainter& painter, float audioLevel, bool isTranslateMode,
                                double t) {
  fillCircle(painter, isTranslateMode ? rgb(0.15, 0.20, 0.45) : rgb(0, 0, 0, 0.88));
  // The 24 x 20 frame is centred on the circle. `t` is the view's absolute clock, not the time
  // since recording began, so the bars' motion does not restart with each recording.
  CircleWaveformView::paint(painter, QRectF(kCentre.x() - 12, kCentre.y() - 10, 24, 20), audioLevel,
                            t);
}

double ThinkingCircleView::shimmerPhaseAt(double elapsed) {
  constexpr double kDuration = 1.6;
  // A negative elapsed counts as 0, and fmod repeats the sweep every 1.6 s. Example: 2.4 s gives a
  // fraction of 0.5, eased to 0.5, so the phase is 0.5 and the band's centre is at the circle's
  // middle.
  const double fraction = std::fmod(std::max(elapsed, 0.0), kDuration) / kDuration;
  return -1 + 3 * easeInOut(fraction);
}

void ThinkingCircleView::paint(QPainter& painter, double shimmerPhase) {
  painter.save();
  QPainterPath clip;
  clip.addEllipse(kCircle);
  painter.setClipPath(clip);
  fillCircle(painter, rgb(0.15, 0.15, 0.15, 0.92));
  // The band is 0.6 of the circle wide (24) and centred at shimmerPhase * 40. At phase -1 it spans
  // -52 to -28 and at phase 2 it spans 68 to 92, both outside the circle, so each sweep starts and
  // ends unseen.
  QLinearGradient band(QPointF((shimmerPhase - 0.3) * kSize, kSize / 2),
                       QPointF((shimmerPhase + 0.3) * kSize, kSize / 2));
  band.setColorAt(0, rgb(1, 1, 1, 0));
  band.setColorAt(0.5, rgb(1, 1, 1, 0.1));
  band.setColorAt(1, rgb(1, 1, 1, 0));
  fillCircle(painter, band);
  painter.restore();

  // Three still dots, 4 across and 4 apart.
  painter.setPen(Qt::NoPen);
  painter.setBrush(rgb(1, 1, 1, 0.4));
  for (int i = -1; i <= 1; ++i) painter.drawEllipse(kCentre + QPointF(i * 8, 0), 2.0, 2.0);
}

double OptimizingCircleView::rotationAt(double elapsed) {
  constexpr double kDuration = 1.2;
  // Example: 0.3 s gives 90 degrees, and 1.5 s wraps to 0.3 s and gives 90 again.
  return 360 * std::fmod(std::max(elapsed, 0.0), kDuration) / kDuration;
}

void OptimizingCircleView::paint(QPainter& painter, double rotation) {
  QLinearGradient fill(kCircle.topLeft(), kCircle.bottomRight());
  fill.setColorAt(0, rgb(0.10, 0.14, 0.49));
  fill.setColorAt(1, rgb(0.29, 0.08, 0.55));
  fillCircle(painter, fill);

  // Three quarters of a ring, clockwise from three o'clock, turned by `rotation`. The conical
  // gradient runs counter-clockwise, so its stops are given from the end of the ring backwards.
  painter.save();
  painter.translate(kCentre);
  // The rotation is about the circle's centre; with y pointing down, positive angles turn
  // clockwise.
  painter.rotate(rotation);
  QConicalGradient ring(QPointF(0, 0), 0);
  ring.setColorAt(0, rgb(0.13, 0.59, 0.95, 0));
  ring.setColorAt(0.5, rgb(0.61, 0.15, 0.69));
  ring.setColorAt(1, rgb(0.13, 0.59, 0.95));
  QPen pen(QBrush(ring), 3, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, positive counter-clockwise, so the negative
  // span runs clockwise. The radius of 17 plus half the 3-wide pen reaches 18.5, inside the
  // circle's 20.
  painter.drawArc(QRectF(-17, -17, 34, 34), 0, -270 * 16);
  painter.restore();

  QFont font = painter.font();
  font.setPixelSize(12);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(rgb(1, 1, 1, 0.7));
  // The mark is centred in the whole 40 x 40 box, over the ring.
  painter.drawText(kCircle, Qt::AlignCenter, QStringLiteral("\u2726"));
}

void CancelledCircleView::paint(QPainter& painter) {
  fillCircle(painter, rgb(0, 0, 0, 0.88));
  // A bold diagonal cross about 11 across.
  painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
  constexpr double d = 5.5;
  painter.drawLine(kCentre + QPointF(-d, -d), kCentre + QPointF(d, d));
  painter.drawLine(kCentre + QPointF(-d, d), kCentre + QPointF(d, -d));
}

// --- Root view --------------------------------------------------------------------------------

FloatingWindowView::FloatingWindowView(FloatingPanelState& state, QWidget* parent)
    : QWidget(parent), state_(state), clock_(wallClock) {
  setObjectName(QStringLiteral("floatingWindowView"));
  setFixedSize(int(kSize), int(kSize));
  setAttribute(Qt::WA_TranslucentBackground);
  // Mouse events pass through this view to the panel that holds it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The view starts in the state's mode with no outgoing appearance, and transitionStart_ lies far
  // in the past, so the first paint shows the circle at full size with no transition.
  current_.mode = state_.displayMode();
  // 16 ms gives about 60 repaints a second; the timer runs only between showEvent and hideEvent.
  frameTimer_.setInterval(std::chrono::milliseconds(16));
  connect(&frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  connect(&state_, &FloatingPanelState::displayModeChanged, this,
          &FloatingWindowView::handleModeChange);
  // Level and translate-mode changes need only a repaint, because paintMode reads both from the
  // state on each frame.
  connect(&state_, &FloatingPanelState::audioLevelChanged, this, qOverload<>(&QWidget::update));
  connect(&state_, &FloatingPanelState::isTranslateModeChanged, this,
          qOverload<>(&QWidget::update));
}

// The step response of an underdamped spring: omega = 2π / 0.3 ≈ 20.9 rad/s with damping ratio
// 0.78. It overshoots before it settles; at 0.3 s the progress is about 1.01. This overshoot is
// why paintMode clamps the opacity.
double FloatingWindowView::springProgress(double elapsed) {
  if (elapsed <= 0) return 0;
  constexpr double kResponse = 0.3, kDamping = 0.78;
  const double omega = 2 * kPi / kResponse;
  const double omegaD = omega * std::sqrt(1 - kDamping * kDamping);
  const double decay = std::exp(-kDamping * omega * elapsed);
  return 1 - decay * (std::cos(omegaD * elapsed) +
                      kDamping * omega / omegaD * std::sin(omegaD * elapsed));
}

void FloatingWindowView::handleModeChange() {
  const FloatingDisplayMode mode = state_.displayMode();
  // A repeated notice of the same mode is ignored, so a transition already running does not
  // restart.
  if (mode == current_.mode) return;
  const double now = clock_();
  // The old current appearance becomes the outgoing one and replaces any outgoing circle still
  // fading, so at most two circles are ever drawn.
  outgoing_ = current_;
  // A new since restarts the mode's own animation, such as the shimmer or the ring, from its
  // beginning.
  current_ = Appearance{mode, now};
  transitionStart_ = now;
  update();
}

void FloatingWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer starts after the base handler and stops before it, so frames run only while the view
  // is shown.
  frameTimer_.start();
}

void FloatingWindowView::hideEvent(QHideEvent* event) {
  frameTimer_.stop();
  QWidget::hideEvent(event);
}

void FloatingWindowView::paintMode(QPainter& painter, const Appearance& appearance, double now,
                                   double scale, double opacity) {
  // A hidden mode draws nothing, and neither does a fully faded circle.
  if (appearance.mode == FloatingDisplayMode::hidden || opacity <= 0) return;
  painter.save();
  // Progress can pass 1 during the spring's overshoot, so the incoming opacity is clamped.
  painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
  // Scaling about the centre rather than the origin makes the circle shrink and grow in place.
  painter.translate(kCentre);
  painter.scale(scale, scale);
  painter.translate(-kCentre);
  const double elapsed = now - appearance.since;
  switch (appearance.mode) {
    case FloatingDisplayMode::recording:
      // Recording gets the absolute time; the other modes get the time since their appearance
      // began.
      RecordingCircleView::paint(painter, state_.audioLevel(), state_.isTranslateMode(), now);
      break;
    case FloatingDisplayMode::thinking:
      ThinkingCircleView::paint(painter, ThinkingCircleView::shimmerPhaseAt(elapsed));
      break;
    case FloatingDisplayMode::optimizing:
      OptimizingCircleView::paint(painter, OptimizingCircleView::rotationAt(elapsed));
      break;
    case FloatingDisplayMode::cancelled:
      CancelledCircleView::paint(painter);
      break;
    case FloatingDisplayMode::hidden:
      break;
  }
  painter.restore();
}

void FloatingWindowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source composition replaces the old pixels with full transparency, whereas SourceOver would
  // leave them under a transparent fill. SourceOver is then restored for the drawings.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Centre the 40 x 40 drawing in whatever size the view was given.
  painter.translate((width() - kSize) / 2, (height() - kSize) / 2);

  const double now = clock_();
  const double elapsed = now - transitionStart_;
  constexpr double kSettled = 1.0;  // the spring has come to rest by then
  // After 1 s the outgoing circle is dropped, and the current one is drawn at full size and full
  // opacity.
  if (outgoing_ && elapsed >= kSettled) outgoing_.reset();
  const double progress = outgoing_ ? springProgress(elapsed) : 1.0;
  if (outgoing_) {
    const double s = scaleFactor(outgoing_->mode);
    // The outgoing circle shrinks from full size towards its factor while it fades. Example: a
    // thinking circle at progress 0.5 is drawn at scale 0.95 and opacity 0.5.
    paintMode(painter, *outgoing_, now, 1 - (1 - s) * progress, 1 - progress);
  }
  const double s = scaleFactor(current_.mode);
  // The incoming circle grows from its factor to full size while it fades in. Example: recording
  // at progress 0.5 is drawn at scale 0.925 and opacity 0.5.
  paintMode(painter, current_, now, s + (1 - s) * progress, progress);
}

}  // namespace tolvane
