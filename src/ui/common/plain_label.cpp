#include "ui/common/plain_label.h"

#include <QFontMetrics>
#include <QPalette>
#include <QTextDocument>
#include <QTextLayout>

namespace tolvane::ui {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  setTextColor(label, color);
  return label;
}

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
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
