#pragma once

#include <QWidget>

#include <QTimer>
#include <array>
#include <functional>
#include <optional>

#include "overlay/floating_panel_state.h"

class QPainter;

namespace tolvane {

// The drawings of the floating indicator. Each draws a circle 40 across, centred in a 40 x 40
// box whose top-left corner is the painter's origin, with a small mark in the middle.

// Three white level bars that keep moving, also in silence.
struct CircleWaveformView {
  static constexpr int barCount = 3;
  static constexpr std::array<double, barCount> phases{0.0, 1.5, 3.0};

  // Bar heights at time `t` (seconds): between 3 and 20. A negative level, or one that is not
  // a number, counts as 0.
  static std::array<double, barCount> barHeights(float level, double t);
  // Draws the bars centred in the 24 x 20 frame `frame`.
  static void paint(QPainter& painter, const QRectF& frame, float level, double t);
};

struct RecordingCircleView {
  static void paint(QPainter& painter, float audioLevel, bool isTranslateMode, double t);
};

struct ThinkingCircleView {
  // Where the band of light is, `elapsed` seconds after the view came on screen: from -1 to 2
  // with an ease-in-out curve over 1.6 s, again and again.
  static double shimmerPhaseAt(double elapsed);
  static void paint(QPainter& painter, double shimmerPhase);
};

struct OptimizingCircleView {
  // The ring's angle in degrees, `elapsed` seconds after the view came on screen: one turn per
  // 1.2 s at constant speed.
  static double rotationAt(double elapsed);
  static void paint(QPainter& painter, double rotation);
};

struct CancelledCircleView {
  static void paint(QPainter& painter);
};

// The root view of the indicator: draws the circle of the current mode and cross-fades between
// modes with a spring (response 0.3 s, damping 0.78), each circle scaling from its factor to
// full size. Redraws at about 60 frames a second while it is visible. Outside the circle
// nothing is drawn.
class FloatingWindowView : public QWidget {
  Q_OBJECT

 public:
  // Seconds on the view's clock; the default is the wall clock.
  using Clock = std::function<double()>;

  explicit FloatingWindowView(FloatingPanelState& state, QWidget* parent = nullptr);

  void setClock(Clock clock) { clock_ = std::move(clock); }
  bool isAnimating() const { return frameTimer_.isActive(); }

  // Where a spring that started `elapsed` seconds ago stands, from 0 towards 1.
  static double springProgress(double elapsed);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Appearance {
    FloatingDisplayMode mode = FloatingDisplayMode::hidden;
    double since = 0;  // when it came on screen
  };

  void handleModeChange();
  void paintMode(QPainter& painter, const Appearance& appearance, double now, double scale,
                 double opacity);

  FloatingPanelState& state_;
  Clock clock_;
  Appearance current_;
  std::optional<Appearance> outgoing_;
  double transitionStart_ = -1e9;
  QTimer frameTimer_;
};

}  // namespace tolvane
