/*
 * Draws one tab of the writing-style page as a checkable button: a symbol and title over a rounded
 * accent fill whose strength follows the animated "highlight" property, plus a focus ring when the
 * focus mark should show. The page decides selection through setSelected, which hands the property
 * name "highlight" and 150 ms to the shared pane helper; setHighlight stores each value and
 * repaints. sizeHint and paintEvent share one layout of 10 px margin, 16 px symbol slot and 8 px
 * gap.
 */
#include "ui/settings/style_tab_button.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/pane_widgets.h"

namespace tolvane {

using ui::Palette::accent;

StyleTabButton::StyleTabButton(StyleTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
  ui::exposeAsChoice(this, QAccessible::PageTab);  // before anything asks for it
  setText(rawValue(tab));
  setFont(ui::TextStyles::system(13));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCheckable(true);
  setFocusPolicy(Qt::TabFocus);
  ui::pane::activateOnReturn(this);
  ui::marksOwnFocus(this);
}

void StyleTabButton::setSelected(bool selected, bool animated) {
  // "highlight" must match the Q_PROPERTY name, since the helper drives it by that name.
  ui::pane::setChoice(this, selected, "highlight", 150, animated);
}

void StyleTabButton::setHighlight(qreal value) {
  highlight_ = value;
  update();
}

QSize StyleTabButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // For text 52 px wide: 10 + 16 + 8 + 52 + 10 = 96 px; the height is the taller of the 16 px slot
  // and the font, plus 6 px above and below.
  return QSize(10 + 16 + 8 + metrics.horizontalAdvance(text()) + 10,
               std::max(16, metrics.height()) + 12);
}

void StyleTabButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  if (highlight_ > 0) {
    // A full highlight of 1 gives an accent fill at 12% opacity; 0 skips the fill.
    painter.fillPath(path, ui::Palette::withOpacity(accent(), 0.12 * highlight_));
  }
  if (ui::showsFocusMark(*this)) {
    painter.setPen(QPen(ui::Palette::withOpacity(accent(), 0.6), 2));
    painter.drawPath(path);
  }
  const QColor color = isChecked() ? accent() : ui::Palette::primaryText();
  const int iconSize = 12;
  const QPixmap icon = ui::Symbols::pixmap(symbolName(tab_), iconSize, color);
  // A 12 px symbol centred in the 16 px slot starts at x = 12, vertically centred.
  painter.drawPixmap(QPoint(10 + (16 - iconSize) / 2, (height() - iconSize) / 2), icon);
  painter.setPen(color);
  painter.setFont(font());
  // The text starts at 34 = 10 + 16 + 8, so its width is the rest of the button.
  painter.drawText(QRect(10 + 16 + 8, 0, width() - 34, height()), Qt::AlignVCenter, text());
}

}  // namespace tolvane
