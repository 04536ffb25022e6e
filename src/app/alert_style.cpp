/*
 * Restyles a QMessageBox by finding its labels through Qt's internal object names. A label that is
 * not found is skipped without error.
 */
#include "app/alert_style.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "ui/common/text_styles.h"

namespace tolvane {

void plainInformativeText(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
}

void dressAlert(QMessageBox& box, QMessageBox::Icon icon) {
  constexpr int kWidestLine = 520;
  constexpr int kNarrowestLine = 280;
  box.setIcon(icon);
  if (auto* headline = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    headline->setFont(ui::TextStyles::system(14, QFont::Bold));
  }
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setFont(ui::TextStyles::system(12));
    const QFontMetrics metrics(informative->font());
    int widest = 0;
    for (const QString& line : box.informativeText().split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    // The +2 keeps the widest line from wrapping at its exact width. For example, a 300 px line
    // gives 302, a 600 px line is capped at 520, and a 100 px line is raised to 280.
    informative->setMinimumWidth(std::clamp(widest + 2, kNarrowestLine, kWidestLine));
  }
}

}  // namespace tolvane
