/*
 * Builds the small widgets that the settings panes share. borderlessButton styles a flat
 * QPushButton through a style sheet. scrollingContent fills a pane with a frameless scroll area
 * that scrolls only vertically, and returns the inner widget for the caller to lay out.
 * MiddleElidedLabel keeps the full text apart from the text QLabel shows, and cuts it again to the
 * current width after every text change and every resize. ToggleSwitch is a checkable button that
 * paints its own capsule and knob from isChecked().
 */
#include "ui/settings/settings_widgets.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/text.h"
#include "ui/common/palette.h"

namespace tolvane::ui::settings_ui {

QPushButton* borderlessButton(const QString& text, const QColor& color, const QFont& font,
                              QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  // Focus comes by Tab only, so a mouse click on the button does not take focus from the field
  // being edited.
  button->setFocusPolicy(Qt::TabFocus);
  // No bezel in any state: the title alone is the button.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px 2px; color: %1; "
                                       "background: transparent; }")
                            .arg(color.name(QColor::HexArgb)));
  return button;
}

QWidget* scrollingContent(QWidget* pane, Qt::ScrollBarPolicy verticalPolicy) {
  auto* outer = new QVBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(pane);
  scroll->setFrameShape(QFrame::NoFrame);
  // A resizable widget follows the viewport's width. With the horizontal bar always off, the
  // content never scrolls sideways and only its height can outgrow the pane.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(verticalPolicy);
  // Neither the viewport nor the content fills a background, so the pane's own background shows
  // through the scroll area.
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  // The content is created without a parent; setWidget reparents it into the scroll area, which
  // owns it from then on.
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  return content;
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // An Ignored horizontal policy lets a layout give the label less width than sizeHint asks for.
  // The text is then cut to fit instead of the row growing.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  setToolTip(plainToolTip(text));
  // This cuts the text to the width the label has now; resizeEvent cuts it again once a layout
  // gives the label its real width.
  updateElidedText();
  // sizeHint depends on fullText_, so the layout is told to ask again.
  updateGeometry();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
  // Room for three ellipsis characters, so a label squeezed to its minimum still shows a little.
  // The height is the one QLabel asks for its shown text.
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3,
               QLabel::sizeHint().height());
}

QSize MiddleElidedLabel::sizeHint() const {
  // The width the whole text needs in the current font, plus 2 pixels.
  return QSize(fontMetrics().horizontalAdvance(fullText_) + 2, QLabel::sizeHint().height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateElidedText();
}

void MiddleElidedLabel::updateElidedText() {
  // onOneLine runs before eliding, so a line break in fullText_ never reaches the one-line label.
  // width() is the current width, so a 300 px text in a 100 px label with ElideMiddle keeps its
  // start and its end with "…" between them.
  setText(fontMetrics().elidedText(onOneLine(fullText_), mode_, width()));
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  // Being checkable, a click flips isChecked(), and paintEvent draws from that state.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
  // This is a fixed size, because the constructor sets a Fixed policy in both directions.
  return QSize(32, 18);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px outline on pixel centres, so the widget's edge does not
  // clip it.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A radius of half the height turns the ends into semicircles.
  const qreal radius = track.height() / 2;
  painter.setPen(QPen(Palette::separator(), 1));
  painter.setBrush(isChecked() ? Palette::accent() : QColor(0xE3, 0xE3, 0xE3));
  painter.drawRoundedRect(track, radius, radius);
  const qreal knob = track.height() - 3;
  // At 32 × 18 the track is 31 × 17 from (0.5, 0.5), so the knob is 14 px wide. It sits at x 2
  // when off and at 31.5 − 14 − 1.5 = 16 when on, and at y 2 in both cases.
  const qreal x = isChecked() ? track.right() - knob - 1.5 : track.left() + 1.5;
  painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

}  // namespace tolvane::ui::settings_ui
