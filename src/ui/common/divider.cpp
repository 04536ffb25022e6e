/*
 * Paints a one-pixel line by filling its whole rect with the separator colour; the fixed size
 * across and the expanding policy along let layouts stretch it to full length.
 */
#include "ui/common/divider.h"

#include <QPainter>

#include "ui/common/palette.h"

namespace tolvane::ui {

Divider::Divider(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::separator());
}

}  // namespace tolvane::ui
