#include "ui/common/plain_label.h"

#include <QFontMetrics>
#include <QPalette>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

#include "platform/text.h"

namespace tolvane::ui {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

namespace {

// The text broken into lines no wider than `width` in `font`: at word boundaries where there are
// some, anywhere else. Every character stays; a line break of the text stays one. Beyond
// `maxLines` lines the text is cut, with "…" at the end of the last line.
QString wrapped(const QString& text, const QFont& font, int width, qsizetype maxLines) {
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() == maxLines) {
      // Room for the ellipsis at the end of the last line shown.
      QString& last = lines.last();
      last = cutWithEllipsis(last, std::max<qsizetype>(0, last.size() - 2));
      if (!last.endsWith(QChar(0x2026))) last += QChar(0x2026);
      break;
    }
    QString shown = flat.mid(line.textStart(), line.textLength());
    if (shown.endsWith(QChar::LineSeparator)) shown.chop(1);
    lines.append(shown);
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString plainToolTip(const QString& text) {
  constexpr qsizetype kShown = 4000;  // more than any tooltip can show
  constexpr int kReadableWidth = 400;
  constexpr qsizetype kMaxLines = 24;  // well within a screen's height
  const QString shown =
      wrapped(cutWithEllipsis(text, kShown), QToolTip::font(), kReadableWidth, kMaxLines);
  if (!Qt::mightBeRichText(shown)) return shown;
  return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines) {
  QStringList result;
  if (text.isEmpty() || width <= 0) return result;
  const QFontMetrics metrics(font);
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (result.size() == std::max(1, maxLines) - 1) {
      // The last line allowed takes the rest of the text, cut off at the end.
      QString rest = flat.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      result.append(metrics.elidedText(rest, Qt::ElideRight, width));
      break;
    }
    result.append(
        flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
  }
  layout.endLayout();
  return result;
}

}  // namespace tolvane::ui
