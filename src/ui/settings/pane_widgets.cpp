#include "ui/settings/pane_widgets.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/symbols.h"

namespace tolvane::ui::pane {

QLabel* symbolLabel(const QString& symbol, int size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Symbols::pixmap(symbol, size, color));
  label->setFixedSize(size, size);
  return label;
}

QColor disabledColor(const QColor& color) {
  return Palette::withOpacity(color, 0.45);
}

// --- BusyIndicator ---------------------------------------------------------------------------

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(Palette::secondaryText()) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
}

void BusyIndicator::setColor(const QColor& color) {
  color_ = color;
  update();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const qreal radius = diameter_ / 2.0;
  QPen pen(color_, std::max(1.5, diameter_ / 10.0), Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < 12; ++i) {
    // The spoke at the current step is the darkest; the ones behind it fade out.
    const int age = (step_ - i + 12) % 12;
    QColor spoke = color_;
    spoke.setAlphaF(color_.alphaF() * std::max(0.15, 1.0 - age / 12.0));
    pen.setColor(spoke);
    painter.setPen(pen);
    const qreal angle = i * M_PI / 6.0;
    const QPointF direction(std::sin(angle), -std::cos(angle));
    painter.drawLine(direction * radius * 0.45, direction * radius * 0.85);
  }
}

void BusyIndicator::showEvent(QShowEvent*) {
  timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent*) {
  timer_.stop();
}

// --- RoundedPanel ----------------------------------------------------------------------------

RoundedPanel::RoundedPanel(qreal radius, const QColor& fill, const QColor& outline,
                           qreal outlineWidth, QWidget* parent)
    : QWidget(parent),
      radius_(radius),
      fill_(fill),
      outline_(outline),
      outlineWidth_(outlineWidth) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal inset = outlineWidth_ / 2;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
  painter.fillPath(path, fill_);
  if (outlineWidth_ > 0 && outline_.alpha() > 0) {
    painter.setPen(QPen(outline_, outlineWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path);
  }
}

// --- SelectableCard --------------------------------------------------------------------------

SelectableCard::SelectableCard(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SelectableCard::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void SelectableCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const qreal lineWidth = 1.5;
  const QRectF bounds =
      QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  QPainterPath path;
  path.addRoundedRect(bounds, 8, 8);
  const QColor fill = selected_ ? Palette::withOpacity(Palette::accent(), 0.08)
                                : Palette::withOpacity(Palette::controlBackground(), 0.5);
  painter.fillPath(path, fill);
  if (selected_) {
    painter.setPen(QPen(Palette::accent(), lineWidth));
    painter.drawPath(path);
  } else {
    // The page behind is the control background too: a faint edge keeps the card visible.
    painter.setPen(QPen(Palette::withOpacity(Palette::separator(), 0.8), 1));
    painter.drawPath(path);
  }
}

// --- ElidedTextLabel -------------------------------------------------------------------------

ElidedTextLabel::ElidedTextLabel(int maxLines, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines), color_(Palette::secondaryText()) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedTextLabel::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

void ElidedTextLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ElidedTextLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QStringList ElidedTextLabel::lines(int width) const {
  return elidedLines(text_, font(), width, maxLines_);
}

QSize ElidedTextLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(text_.left(60)), heightForWidth(200));
}

QSize ElidedTextLabel::minimumSizeHint() const {
  return QSize(40, text_.isEmpty() ? 0 : QFontMetrics(font()).height());
}

int ElidedTextLabel::heightForWidth(int width) const {
  return int(lines(width).size()) * QFontMetrics(font()).lineSpacing();
}

void ElidedTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(isEnabled() ? color_ : disabledColor(color_));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  int y = metrics.ascent();
  for (const QString& line : lines(width())) {
    const int x =
        alignment_.testFlag(Qt::AlignHCenter) ? (width() - metrics.horizontalAdvance(line)) / 2 : 0;
    painter.drawText(x, y, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tolvane::ui::pane
