/*
 * Paints a rounded panel filled with one colour and, when outlined, stroked with the separator
 * colour; each setter stores its value and calls update(), so the next paintEvent draws it.
 */
#include "ui/common/card_frame.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/common/palette.h"

namespace tolvane::ui {

CardFrame::CardFrame(QWidget* parent, qreal radius)
    : QFrame(parent), radius_(radius), fill_(Palette::controlBackground()) {
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_StyledBackground, false);
}

void CardFrame::setFillColor(const QColor& color) {
  fill_ = color;
  update();
}

void CardFrame::setOutlined(bool outlined) {
  outlined_ = outlined;
  update();
}

void CardFrame::setRadius(qreal radius) {
  radius_ = radius;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the 1-pixel antialiased outline falls on whole pixels instead of
  // being cut at the widget's edge.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(bounds, radius_, radius_);
  painter.fillPath(path, fill_);
  if (outlined_) {
    painter.setPen(QPen(Palette::separator(), 1));
    painter.drawPath(path);
  }
}

}  // namespace tolvane::ui
