/*
 * Checks the floating indicator's views in two ways. Static functions for bar heights, shimmer
 * phase, rotation and spring progress are sampled at chosen times. A FloatingWindowView bound to a
 * FloatingPanelState is rendered to images at a time the fixture controls, and the pixels' alpha
 * and colour are then checked. Each rendering test switches to hidden first, then sets the level
 * and translate flag, then enters the mode, so every case starts from the same settled transition.
 * Screenshots and a combined sheet are saved under TOLVANE_SCREENSHOTS_DIR.
 */
#include "overlay/indicator_views.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvane;
using Mode = FloatingDisplayMode;

namespace {

constexpr int kZoom = 4;  // screenshots are drawn four times as large, to be looked at

// The view as drawn at its clock's current time, on a clear background.
QImage render(FloatingWindowView& view) {
  // The view is 40 by 40 points; with the device pixel ratio of 4 the image is 160 by 160 pixels,
  // while the painter works in points.
  QImage image(40 * kZoom, 40 * kZoom, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kZoom);
  image.fill(Qt::transparent);
  // Only DrawChildren is passed, leaving out DrawWindowBackground, so the window background is not
  // painted and everything outside the circle keeps the transparent fill.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

void save(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
  // A failed ASSERT here only returns from save; the calling test goes on.
  ASSERT_TRUE(image.save(QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/%1.png").arg(name)));
}

class IndicatorViewsTest : public ::testing::Test {
 protected:
  IndicatorViewsTest() {
    // The view reads time from now, so a test moves animations forward by adding to now instead of
    // waiting.
    view.setClock([this] { return now; });
  }

  // Switches the mode and lets the transition settle.
  void enter(Mode mode) {
    state.setDisplayMode(mode);
    // 1.5 seconds is past the 1.0 s at which springProgress is within 1e-3 of 1, so the new mode
    // is fully in.
    now += 1.5;
  }

  FloatingPanelState state;
  // Declared after state, so state is built first and is alive when the view takes it.
  FloatingWindowView view{state};
  double now = 1000;
};

// Heights are sampled every 0.01 s over two seconds, keeping the lowest and highest of any bar.
// From level 17/11.5 upward both bounds are 20, so louder levels are capped. Negative and NaN
// levels give the same 3 to 3.25 range as silence.
TEST(CircleWaveformTest, BarHeightsFollowTheLevelWithinTheirBounds) {
  struct Case {
    float level;
    double low, high;
  };
  const Case cases[] = {
      {0.0f, 3.0, 3.25},  {1.0f, 14.5, 19.5}, {17.0f / 11.5f, 20.0, 20.0},
      {5.0f, 20.0, 20.0}, {-0.5f, 3.0, 3.25}, {std::numeric_limits<float>::quiet_NaN(), 3.0, 3.25},
  };
  for (const Case& c : cases) {
    double seenLow = 100, seenHigh = 0;
    for (double t = 0; t < 2; t += 0.01) {
      for (double h : CircleWaveformView::barHeights(c.level, t)) {
        seenLow = std::min(seenLow, h);
        seenHigh = std::max(seenHigh, h);
      }
    }
    EXPECT_NEAR(seenLow, c.low, 0.01) << c.level;
    EXPECT_NEAR(seenHigh, c.high, 0.01) << c.level;
  }
  // In silence the bars still move, one after another.
  const auto heights = CircleWaveformView::barHeights(0, 0.3);
  // At t = 0.3 with level 0 neighbouring bars differ, so the idle motion is staggered.
  EXPECT_NE(heights[0], heights[1]);
  EXPECT_NE(heights[1], heights[2]);
}

// The shimmer band runs from -1 to 2 over a 1.6 s period, then restarts. At 0.2 s a linear course
// would be at -1 + 3·0.2/1.6 = -0.625; the phase must be below that. The rotation reaches 90
// degrees by 0.3 s and holds there at 1.5 s. The spring passes 1 at 0.3 s and is back near 1 by
// 1.0 s.
TEST(IndicatorAnimationTest, BandRingAndSpringRunTheirCourse) {
  EXPECT_DOUBLE_EQ(ThinkingCircleView::shimmerPhaseAt(0), -1);
  EXPECT_NEAR(ThinkingCircleView::shimmerPhaseAt(0.8), 0.5, 1e-6);
  EXPECT_NEAR(ThinkingCircleView::shimmerPhaseAt(1.5999), 2, 1e-3);
  EXPECT_DOUBLE_EQ(ThinkingCircleView::shimmerPhaseAt(1.6), -1) << "starts again at the left";
  EXPECT_LT(ThinkingCircleView::shimmerPhaseAt(0.2), -1 + 3 * 0.2 / 1.6) << "eases in";

  EXPECT_DOUBLE_EQ(OptimizingCircleView::rotationAt(0), 0);
  EXPECT_NEAR(OptimizingCircleView::rotationAt(0.3), 90, 1e-9);
  EXPECT_NEAR(OptimizingCircleView::rotationAt(1.5), 90, 1e-9);

  EXPECT_DOUBLE_EQ(FloatingWindowView::springProgress(0), 0);
  EXPECT_GT(FloatingWindowView::springProgress(0.3), 1.0) << "overshoots a little";
  EXPECT_NEAR(FloatingWindowView::springProgress(1.0), 1.0, 1e-3);
}

TEST_F(IndicatorViewsTest, EveryModeDrawsOnlyItsCircle) {
  struct Case {
    const char* name;
    Mode mode;
    float level;
    bool translate;
    QColor centreish;  // a pixel of the fill, off the mark
  };
  const Case cases[] = {
      {"indicator_recording_quiet", Mode::recording, 0.1f, false, QColor(0, 0, 0)},
      {"indicator_recording_loud", Mode::recording, 0.8f, false, QColor(0, 0, 0)},
      {"indicator_translating_quiet", Mode::recording, 0.1f, true, QColor(38, 51, 115)},
      {"indicator_translating_loud", Mode::recording, 0.8f, true, QColor(38, 51, 115)},
      {"indicator_thinking", Mode::thinking, 0, false, QColor(38, 38, 38)},
      {"indicator_optimizing", Mode::optimizing, 0, false, QColor(40, 29, 131)},
      {"indicator_cancelled", Mode::cancelled, 0, false, QColor(0, 0, 0)},
  };
  // One 48-point column per case: 7 · 48 · 4 = 1344 pixels wide, on a light grey background so
  // transparent edges show.
  QImage sheet(std::size(cases) * 48 * kZoom, 48 * kZoom, QImage::Format_ARGB32_Premultiplied);
  sheet.setDevicePixelRatio(kZoom);
  sheet.fill(QColor(0xd8, 0xd8, 0xd8));
  QPainter sheetPainter(&sheet);
  int column = 0;
  for (const Case& c : cases) {
    enter(Mode::hidden);
    state.setAudioLevel(c.level);
    state.setIsTranslateMode(c.translate);
    enter(c.mode);
    // Mode changes end 1.5 s after enter, so the bars are drawn 0.2 s into the settled mode.
    now += 0.2;  // the bars at a moment where they differ
    const QImage image = render(view);
    save(image, QString::fromLatin1(c.name));
    // Both images carry ratio 4, so the 40-point render lands 4 points into its 48-point column.
    sheetPainter.drawImage(QPoint(column++ * 48 + 4, 4), image);

    // Clear outside the circle, filled inside.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << c.name;
    // pixel() takes device pixels, so this is the far corner, (158, 158).
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 2, image.height() - 2)), 0) << c.name;
    // Device pixel (32, 80) is logical point (8, 20): mid-height, left of the centre where the
    // bars or mark sit.
    const QColor fill = image.pixelColor(8 * kZoom, 20 * kZoom);
    EXPECT_GT(fill.alpha(), 200) << c.name;
    // Each channel may differ by up to 24 from the expected fill, to allow for antialiasing and
    // shading.
    EXPECT_NEAR(fill.red(), c.centreish.red(), 24) << c.name;
    EXPECT_NEAR(fill.green(), c.centreish.green(), 24) << c.name;
    EXPECT_NEAR(fill.blue(), c.centreish.blue(), 24) << c.name;
  }
  sheetPainter.end();
  save(sheet, QStringLiteral("indicator_states"));
}

TEST_F(IndicatorViewsTest, LouderMeansTallerBars) {
  // Counts the pixel rows that have any bright pixel within the central 20 points, which is where
  // the bars are drawn.
  auto whiteRows = [&](float level) {
    enter(Mode::hidden);
    state.setAudioLevel(level);
    enter(Mode::recording);
    const QImage image = render(view);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
      bool white = false;
      for (int x = 10 * kZoom; x < 30 * kZoom; ++x) {
        // A red channel above 200 is taken as bar; the fills in the cases above all have red at
        // most 40.
        if (qRed(image.pixel(x, y)) > 200) white = true;
      }
      rows += white;
    }
    return rows;
  };
  // Full level must light more than three times as many rows as silence.
  EXPECT_LT(whiteRows(0.0f) * 3, whiteRows(1.0f));
}

TEST_F(IndicatorViewsTest, HiddenDrawsNothingAndAModeChangeCrossFades) {
  enter(Mode::hidden);
  const QImage nothing = render(view);
  // Every seventh pixel in each direction is sampled; all must be fully transparent.
  for (int y = 0; y < nothing.height(); y += 7) {
    for (int x = 0; x < nothing.width(); x += 7) ASSERT_EQ(qAlpha(nothing.pixel(x, y)), 0);
  }

  enter(Mode::thinking);
  state.setDisplayMode(Mode::optimizing);
  // The switch to optimizing is not settled: only 0.08 s of the spring has passed.
  now += 0.08;  // early in the spring: both circles are drawn, the new one small and faint
  const QImage midway = render(view);
  save(midway, QStringLiteral("indicator_thinking_to_optimizing"));
  // Point (20, 1) is at the top edge of the frame, which only the full-size old circle reaches. An
  // alpha between 0 and 200 there shows it still drawn but fading.
  const QColor edge = midway.pixelColor(20 * kZoom, 1 * kZoom);
  EXPECT_GT(edge.alpha(), 0) << "the old circle at full size is still there";
  EXPECT_LT(edge.alpha(), 200) << "and fading";
}

TEST_F(IndicatorViewsTest, AnimatesOnlyWhileOnScreen) {
  // Animation follows visibility: it is off before show, on while shown, and off again after hide.
  EXPECT_FALSE(view.isAnimating());
  view.show();
  EXPECT_TRUE(view.isAnimating());
  view.hide();
  EXPECT_FALSE(view.isAnimating());
}

}  // namespace
