/*
 * Paints a fixed 44 by 44 circle in the palette's accent colour and, when a letter is set, centres
 * it in white bold 20-point system type; setLetter stores the text and asks for a repaint.
 */
#include "ui/settings/avatar.h"

#include <QPainter>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"

namespace tolvane {

Avatar::Avatar(QWidget* parent) : QWidget(parent) {
  setFixedSize(44, 44);
}

void Avatar::setLetter(const QString& letter) {
  letter_ = letter;
  update();
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::Palette::accent());
  painter.drawEllipse(QRectF(rect()));
  if (letter_.isEmpty()) return;
  painter.setPen(Qt::white);
  painter.setFont(ui::TextStyles::system(20, QFont::Bold));
  painter.drawText(rect(), Qt::AlignCenter, letter_);
}

}  // namespace tolvane
