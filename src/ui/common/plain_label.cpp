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

// One line of laid-out text: where it starts in the text and how long it is.
struct LineSpan {
  qsizetype start;
  qsizetype length;
};

// The text with its line feeds as line separators, as it is laid out.
QString flattened(const QString& text) {
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return flat;
}

// The first `maxLines` lines of `flat` laid out in `font` no wider than `width`: broken at word
// boundaries where there are some, anywhere else, and at every line separator.
QList<LineSpan> layOutLines(const QString& flat, const QFont& font, int width, qsizetype maxLines) {
  QTextLayout layout(flat, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QList<LineSpan> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < maxLines;
       line = layout.createLine()) {
    line.setLineWidth(width);
    lines.append({line.textStart(), line.textLength()});
  }
  layout.endLayout();
  return lines;
}

// The text broken into lines no wider than `width` in `font`: at word boundaries where there are
// some, anywhere else. Every character stays; a line break of the text stays one. Beyond
// `maxLines` lines the text is cut, with "…" at the end of the last line.
QString wrapped(const QString& text, const QFont& font, int width, qsizetype maxLines) {
  const QString flat = flattened(text);
  const QList<LineSpan> spans = layOutLines(flat, font, width, maxLines + 1);
  QStringList lines;
  for (const LineSpan& span : spans.first(std::min(spans.size(), maxLines))) {
    QString shown = flat.mid(span.start, span.length);
    if (shown.endsWith(QChar::LineSeparator)) shown.chop(1);
    lines.append(shown);
  }
  if (spans.size() > maxLines && !lines.isEmpty()) {
    // Room for the ellipsis at the end of the last line shown.
    QString& last = lines.last();
    last = cutWithEllipsis(last, std::max<qsizetype>(0, last.size() - 2));
    if (!last.endsWith(QChar(0x2026))) last += QChar(0x2026);
  }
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
  const QString flat = flattened(text);
  const qsizetype limit = std::max(1, maxLines);
  const QList<LineSpan> spans = layOutLines(flat, font, width, limit);
  for (const LineSpan& span : spans) {
    if (result.size() == limit - 1) {
      // The last line allowed takes the rest of the text, cut off at the end.
      QString rest = flat.mid(span.start);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      result.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    result.append(flat.mid(span.start, span.length).remove(QChar::LineSeparator).trimmed());
  }
  return result;
}

}  // namespace tolvane::ui
