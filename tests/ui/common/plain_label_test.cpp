#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/common/plain_label.h"

namespace tolvane::ui {
namespace {

const QChar kEllipsis(0x2026);

QString repeated(const QString& text, int times) {
  QString result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Cuts keep whole characters: a surrogate pair is kept or dropped as one.
TEST(TextCuts, NeverSplitASurrogatePair) {
  const QString smiles = repeated(QStringLiteral("😀"), 3);  // six units
  struct Case {
    QString text;
    qsizetype length;
    QString left;
  };
  const Case cases[] = {
      {smiles, 3, QStringLiteral("😀")},
      {smiles, 4, QStringLiteral("😀😀")},
      {QStringLiteral("a") + smiles, 2, QStringLiteral("a")},
      {QStringLiteral("abc"), 2, QStringLiteral("ab")},
      {QStringLiteral("abc"), 5, QStringLiteral("abc")},
      {smiles, 1, QString()},
      {smiles, 0, QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftWholeCharacters(c.text, c.length), c.left) << c.length;
    const QString cut = cutWithEllipsis(c.text, c.length);
    EXPECT_EQ(cut, c.left.size() < c.text.size() ? c.left + kEllipsis : c.text) << c.length;
  }
}

// A tooltip breaks a long text into lines of a readable width, at words where there are some and
// anywhere else, keeping every character up to its cut; the cut, after a screenful of lines or
// after 4000 units, ends on a whole character.
TEST(PlainToolTip, ALongTextWrapsAtAReadableWidthAndIsCutOnAWholeCharacter) {
  const QFontMetrics metrics(QToolTip::font());
  const QString texts[] = {
      QString(10000, QChar(0x540D)),                              // 名, no spaces
      QString(10000, u'm'),                                       // one word
      repeated(QStringLiteral("ordinary words, "), 700),          // words
      QStringLiteral("a") + repeated(QStringLiteral("😀"), 5000),  // the cut falls in a pair
      QStringLiteral("<b>bold</b> ") + QString(3000, u'x'),       // looks like markup
      QStringLiteral("第一行\n第二行"),                           // its own line break
  };
  for (const QString& text : texts) {
    const QString label = text.left(12);
    const QString tip = plainToolTip(text);
    QString shown = tip;
    if (Qt::mightBeRichText(tip)) {
      QTextDocument document;
      document.setHtml(tip);
      shown = document.toPlainText();
    }
    QStringList lines = shown.split(u'\n');
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), 400) << label.toStdString();
    }
    EXPECT_TRUE(shown.isValidUtf16()) << label.toStdString();
    if (lines.size() >= 24) {
      EXPECT_EQ(lines.size(), 24) << label.toStdString();
      const QString joined = lines.join(QString());
      EXPECT_TRUE(joined.endsWith(kEllipsis) && text.startsWith(joined.chopped(1)))
          << label.toStdString();
    } else if (!text.contains(u'\n')) {
      EXPECT_EQ(lines.join(QString()), text) << label.toStdString();
    } else {
      EXPECT_EQ(shown, text);
    }
  }
}

// Shown, the tooltip of a very long name is a block of readable width, not one endless line.
TEST(PlainToolTip, IsShownAsABlockOfReadableWidth) {
  QWidget owner;
  owner.resize(200, 100);
  owner.show();
  QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), plainToolTip(QString(10000, QChar(0x540D))),
                     &owner);
  QLabel* tip = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible()) {
        tip = qobject_cast<QLabel*>(widget);
      }
    }
    return tip != nullptr;
  }));
  EXPECT_LE(tip->width(), 600);
  EXPECT_GT(tip->height(), 10 * QFontMetrics(QToolTip::font()).height());
  test::saveScreenshot(*tip, "tooltip_long_name");
  QToolTip::hideText();
}

}  // namespace
}  // namespace tolvane::ui
