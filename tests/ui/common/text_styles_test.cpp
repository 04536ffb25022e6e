#include "ui/common/text_styles.h"

#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

namespace tolvane::ui {
namespace {

// The mean width of the strokes inked in `area`: for each inked pixel, the shorter of the
// horizontal and vertical runs of ink through it.
double strokeWidth(const QImage& image, const QRect& area) {
  const auto inked = [&](int x, int y) {
    return area.contains(x, y) && qGray(image.pixel(x, y)) < 128;
  };
  double total = 0;
  int pixels = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!inked(x, y)) continue;
      int across = 1;
      for (int i = x - 1; inked(i, y); --i) ++across;
      for (int i = x + 1; inked(i, y); ++i) ++across;
      int down = 1;
      for (int j = y - 1; inked(x, j); --j) ++down;
      for (int j = y + 1; inked(x, j); ++j) ++down;
      total += std::min(across, down);
      ++pixels;
    }
  }
  return pixels ? total / pixels : 0;
}

struct Runs {
  double chinese;
  double latin;
};

// One label holding a Chinese and a Latin run in `font`, rendered at twice the density.
Runs renderedStrokes(const QFont& font) {
  const QString chinese = QStringLiteral("设置登录优化");
  QLabel label(chinese + QStringLiteral(" Settings"));
  label.setFont(font);
  label.setContentsMargins(0, 0, 0, 0);
  label.resize(label.sizeHint());
  QImage image(label.size() * 2, QImage::Format_ARGB32);
  image.setDevicePixelRatio(2);
  image.fill(Qt::white);
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label.setPalette(palette);
  label.render(&image, {}, {}, QWidget::DrawChildren);
  const int split = 2 * QFontMetrics(label.font()).horizontalAdvance(chinese + QLatin1Char(' '));
  return {strokeWidth(image, QRect(0, 0, split, image.height())),
          strokeWidth(image, QRect(split, 0, image.width() - split, image.height()))};
}

// Semibold and bold styles draw Chinese as heavily as Latin: the Chinese font has real weights
// (a single-weight font would draw it regular beside bold Latin).
TEST(TextStyles, ChineseTextTakesTheWeightOfTheStyle) {
  const Runs regular = renderedStrokes(TextStyles::body());
  for (const QFont& font : {TextStyles::headline(), TextStyles::system(15, QFont::Bold)}) {
    const Runs heavy = renderedStrokes(font);
    SCOPED_TRACE(font.toString().toStdString());
    EXPECT_GT(heavy.latin, regular.latin * 1.2);
    EXPECT_GT(heavy.chinese, regular.chinese * 1.2) << heavy.chinese << " vs " << regular.chinese;
    EXPECT_GT(heavy.chinese, heavy.latin * 0.75) << heavy.chinese << " vs " << heavy.latin;
  }
}

}  // namespace
}  // namespace tolvane::ui
