/*
 * Checks the symbol helper against the installed icon theme: each known name must render in the
 * colour asked for, names that differ by more than ".fill" must render different pixels, and
 * ".circle" names must ink their outline. An unknown name still yields something drawable, is
 * warned about once in the log and is listed as unresolved. The last test lays out every symbol,
 * the text styles and a row of palette colours on one sheet and saves it as a screenshot.
 */
#include <QGridLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/screenshot.h"
#include "ui/common/card_frame.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"

namespace tolvane::ui {
namespace {

// Judges only the first pixel, in row order, whose alpha exceeds 128: true when its red and blue
// equal the colour's. With no pixel that opaque the answer is false, so a blank pixmap fails.
bool hasInk(const QPixmap& pixmap, const QColor& color) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.alpha() > 128) return pixel.red() == color.red() && pixel.blue() == color.blue();
    }
  }
  return false;
}

// Every symbol the windows name is drawn from the installed theme, in the colour asked for: a
// missing theme package or SVG plugin shows here, not as blank buttons.
TEST(Symbols, EveryKnownSymbolDrawsInItsColour) {
  for (const QString& name : Symbols::knownNames()) {
    EXPECT_TRUE(hasInk(Symbols::pixmap(name, 24, Palette::accent()), Palette::accent()))
        << name.toStdString() << " -> " << Symbols::themeName(name).toStdString();
  }
}

// Two symbols that differ by more than their ".fill" form never look alike; a ".circle" symbol
// has its circle, whether the theme draws one or the helper does.
TEST(Symbols, DistinctSymbolsLookDistinctAndCirclesHaveTheirCircle) {
  // Maps each picture's raw pixels to the first name that drew them; a later name with identical
  // pixels must share its base, so "mic" and "mic.fill" may match.
  QHash<QString, QString> firstWithPicture;
  for (const QString& name : Symbols::knownNames()) {
    const QImage picture = Symbols::pixmap(name, 24, Qt::black).toImage();
    QString base = name;
    if (base.endsWith(QStringLiteral(".fill"))) base.chop(5);
    QByteArray bytes(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    const QString key = QString::fromLatin1(bytes.toBase64());
    const QString other = firstWithPicture.value(key);
    QString otherBase = other;
    if (otherBase.endsWith(QStringLiteral(".fill"))) otherBase.chop(5);
    EXPECT_TRUE(other.isEmpty() || otherBase == base)
        << name.toStdString() << " looks like " << other.toStdString();
    if (other.isEmpty()) firstWithPicture.insert(key, name);
    if (name.contains(QStringLiteral(".circle"))) {
      // Ink at the top and the left of the circle's outline.
      EXPECT_GT(qAlpha(picture.pixel(12, 1)), 100) << name.toStdString();
      EXPECT_GT(qAlpha(picture.pixel(1, 12)), 100) << name.toStdString();
    }
  }
}

// Two lookups of one unknown name, through icon() and then pixmap(), must still leave exactly one
// warning line.
TEST(Symbols, UnknownSymbolIsReportedLoggedOnceAndStillDraws) {
  test::LogCapture log;
  EXPECT_FALSE(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
  Symbols::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::black);
  EXPECT_EQ(log.lines().count(QStringLiteral("[Tolvane] ⚠️ 未知图标: no.such.symbol")), 1);
  EXPECT_TRUE(Symbols::unresolvedNames().contains(QStringLiteral("no.such.symbol")));
  EXPECT_FALSE(Symbols::unresolvedNames().contains(QStringLiteral("mic.fill")));
}

// A sheet of every symbol, colour and text style, for review.
TEST(Symbols, Screenshot) {
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  const QStringList names = [] {
    QStringList all = Symbols::knownNames();
    all.sort();
    return all;
  }();
  for (int i = 0; i < names.size(); ++i) {
    auto* icon = new QLabel;
    icon->setPixmap(Symbols::pixmap(names[i], 20, Palette::primaryText()));
    auto* name = new QLabel(names[i]);
    name->setFont(TextStyles::caption());
    // Four symbol-and-name pairs per row over eight columns: for i = 5, the icon goes to row 1,
    // column 2, and its name to column 3.
    grid->addWidget(icon, i / 4, (i % 4) * 2);
    grid->addWidget(name, i / 4, (i % 4) * 2 + 1);
  }
  auto* card = new CardFrame;
  card->setOutlined(true);
  auto* cardGrid = new QGridLayout(card);
  const std::pair<const char*, QFont> styles[] = {
      {"largeTitle 统计", TextStyles::largeTitle()}, {"title 历史", TextStyles::title()},
      {"title2 词典", TextStyles::title2()},         {"title3 风格", TextStyles::title3()},
      {"headline 设置", TextStyles::headline()},     {"body 正文 😀", TextStyles::body()},
      {"callout 说明", TextStyles::callout()},       {"caption 注释", TextStyles::caption()},
  };
  int row = 0;
  // Style samples run down column 0, and the swatches below fill row 0 from column 1.
  for (const auto& [text, font] : styles) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setFont(font);
    cardGrid->addWidget(label, row++, 0);
  }
  const QColor colours[] = {Palette::accent(), Palette::orange(), Palette::green(),
                            Palette::red(),    Palette::purple(), Palette::secondaryText()};
  int column = 1;
  for (const QColor& colour : colours) {
    auto* swatch = new QLabel;
    swatch->setPixmap(Symbols::pixmap(QStringLiteral("mic.fill"), 28, colour));
    cardGrid->addWidget(swatch, 0, column++);
  }
  // The card spans all eight columns of the row after the last symbol row; through the layouts the
  // sheet becomes the parent of every label and the card.
  grid->addWidget(card, grid->rowCount(), 0, 1, 8);
  sheet.setAutoFillBackground(true);
  QPalette background = sheet.palette();
  background.setColor(QPalette::Window, Palette::windowBackground());
  sheet.setPalette(background);
  sheet.resize(sheet.sizeHint());
  EXPECT_TRUE(test::saveScreenshot(sheet, QStringLiteral("ui_common_symbols")));
}

}  // namespace
}  // namespace tolvane::ui
