/*
 * Provides small drawing and behaviour helpers for settings panes: symbol labels, flat inline
 * buttons, Return-to-click, animated or instant choice properties, a spinner, a rounded panel, a
 * card that acts as a radio button, and two eliding labels. Text is measured and drawn from a
 * bounded prefix. Extra room is reserved for glyphs that reach past the font's ascent or descent,
 * so taller fallback glyphs and low marks fit inside the label. Each property animation is named
 * after its property, so starting a new one finds and replaces the one running on the same
 * property.
 */
#include "ui/settings/pane_widgets.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextLayout>

#include <cmath>

#include "platform/text.h"
#include "ui/common/accessibility_support.h"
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

// Disabled variants are the same colour at 45% opacity.
QColor disabledColor(const QColor& color) {
  return Palette::withOpacity(color, 0.45);
}

QPushButton* inlineButton(const QString& text, const QString& symbol, const QFont& font,
                          const QColor& color, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setAutoDefault(false);
  button->setFont(font);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  activateOnReturn(button);
  if (!symbol.isEmpty()) {
    // The icon is two pixels smaller than the font's line height, so a 16 px line gives a 14 px
    // icon.
    const int size = QFontMetrics(font).height() - 2;
    button->setIcon(Symbols::pixmap(symbol, size, color));
    button->setIconSize(QSize(size, size));
  }
  // The transparent 1 px border keeps the button's size unchanged when focus colours it with the
  // accent. arg fills %1 with the colour, %2 with the disabled colour and %3 with the accent.
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: 1px solid transparent; border-radius: 4px; "
                     "padding: 1px 1px; color: %1; background: transparent; }"
                     "QPushButton:focus { border-color: %3; }"
                     "QPushButton:disabled { color: %2; }")
          .arg(color.name(QColor::HexArgb), disabledColor(color).name(QColor::HexArgb),
               Palette::accent().name(QColor::HexArgb)));
  return button;
}

namespace {

// Texts are measured and drawn from a bounded prefix: one huge text costs no more than a long
// line.
constexpr qsizetype kShownPrefix = 2000;

// A prefix of the text on one line.
QString oneLine(const QString& text) {
  return onOneLine(leftWholeCharacters(text, kShownPrefix));
}

class ReturnClicks : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Only an unmodified or keypad Return/Enter on an enabled button is consumed and turned into
  // click(). Any other key, modifier or a disabled button passes through unhandled.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Keypad Enter carries KeypadModifier, so that bit is masked out, while Shift or Ctrl with
    // Return still falls through.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
  }
};

}  // namespace

void activateOnReturn(QAbstractButton* button) {
  // A single filter serves the whole process. It is parented to the application, so it lives as
  // long as qApp and every button shares it.
  static auto* filter = new ReturnClicks(qApp);
  button->installEventFilter(filter);
}

void setChoice(QAbstractButton* button, bool chosen, const QByteArray& progress, int milliseconds,
               bool animated) {
  setChosen(button, chosen);
  const qreal end = chosen ? 1.0 : 0.0;
  if (animated) {
    animateProperty(button, progress, end, milliseconds);
    return;
  }
  // With no animation, any running animation of this property is deleted first, so it cannot keep
  // writing values over the one set next.
  delete button->findChild<QPropertyAnimation*>(
      QStringLiteral("animation:") + QString::fromLatin1(progress), Qt::FindDirectChildrenOnly);
  button->setProperty(progress.constData(), end);
}

void animateProperty(QObject* target, const QByteArray& property, const QVariant& value,
                     int milliseconds) {
  const QString name = QStringLiteral("animation:") + QString::fromLatin1(property);
  // A running animation of the same property is stopped and deleted so two never compete. With no
  // start value, the new animation starts from the property's current value.
  if (auto* running = target->findChild<QPropertyAnimation*>(name, Qt::FindDirectChildrenOnly)) {
    running->stop();
    delete running;
  }
  auto* animation = new QPropertyAnimation(target, property, target);
  animation->setObjectName(name);
  animation->setDuration(milliseconds);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setEndValue(value);
  // DeleteWhenStopped frees the animation when it ends, so findChild finds it only while it runs.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- BusyIndicator ---------------------------------------------------------------------------

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(Palette::secondaryText()) {
  setFixedSize(diameter, diameter);
  // At 80 ms per step over 12 spokes, one full turn takes 960 ms.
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
  // The pen is a tenth of the diameter wide, but never thinner than 1.5 px, so a 14 px spinner
  // gets 1.5 px.
  QPen pen(color_, std::max(1.5, diameter_ / 10.0), Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < 12; ++i) {
    // The spoke at the current step is the darkest; the ones behind it fade out.
    const int age = (step_ - i + 12) % 12;
    QColor spoke = color_;
    // At step 3, spoke 3 has age 0 and full alpha, and spoke 2 has age 1 and 11/12 alpha. Spoke 4
    // has age 11, where 1 − 11/12 falls below the 0.15 floor.
    spoke.setAlphaF(color_.alphaF() * std::max(0.15, 1.0 - age / 12.0));
    pen.setColor(spoke);
    painter.setPen(pen);
    // Spokes are 30° apart. Angle 0 points up because y grows downward and the y component is
    // negated cosine.
    const qreal angle = i * M_PI / 6.0;
    const QPointF direction(std::sin(angle), -std::cos(angle));
    // Each spoke runs from 45% to 85% of the radius, leaving the centre empty.
    painter.drawLine(direction * radius * 0.45, direction * radius * 0.85);
  }
}

// The timer runs only while the indicator is shown, so a hidden spinner does not repaint.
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
  // Insetting by half the outline width keeps the whole stroke inside the widget, so a 2 px
  // outline insets 1 px on every side.
  const qreal inset = outlineWidth_ / 2;
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
  painter.fillPath(path, fill_);
  // The outline is skipped when its width is zero or its colour is fully transparent, leaving only
  // the fill.
  if (outlineWidth_ > 0 && outline_.alpha() > 0) {
    painter.setPen(QPen(outline_, outlineWidth_, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(path);
  }
}

// --- SelectableCard --------------------------------------------------------------------------

SelectableCard::SelectableCard(QWidget* parent) : QAbstractButton(parent) {
  exposeAsChoice(this, QAccessible::RadioButton);  // before anything asks for its interface
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setCheckable(true);
  setFocusPolicy(Qt::TabFocus);
  activateOnReturn(this);
  marksOwnFocus(this);
}

void SelectableCard::setSelected(bool selected, bool animated) {
  selected_ = selected;
  // The "selection" property moves toward 1 or 0 over 200 ms, or jumps there when not animated.
  setChoice(this, selected, "selection", 200, animated);
}

void SelectableCard::setSelection(qreal value) {
  selection_ = value;
  update();
}

namespace {
QColor mix(const QColor& from, const QColor& to, qreal t) {
  // Interpolates every channel, alpha included, linearly: t of 0 gives from, 1 gives to, and 0.5
  // gives the midpoint.
  const auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
  return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                          lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}
}  // namespace

QColor SelectableCard::fillColor() const {
  return mix(Palette::withOpacity(Palette::controlBackground(), 0.5),
             Palette::withOpacity(Palette::accent(), 0.08), selection_);
}

void SelectableCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal lineWidth = 1.5;
  const QRectF bounds =
      QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
  QPainterPath path;
  path.addRoundedRect(bounds, 8, 8);
  painter.fillPath(path, fillColor());
  // The outline is the accent colour when selected, else clear.
  if (selection_ > 0) {
    // The outline's opacity equals selection_, so it fades in and out with the animation.
    painter.setPen(QPen(Palette::withOpacity(Palette::accent(), selection_), lineWidth));
    painter.drawPath(path);
  }
  if (showsFocusMark(*this)) {
    QPainterPath ring;
    // The focus ring sits 2.5 px inside the card with a smaller radius of 6, so its corners follow
    // the card's.
    ring.addRoundedRect(bounds.adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
    painter.setPen(QPen(Palette::withOpacity(Palette::accent(), 0.6), 2));
    painter.drawPath(ring);
  }
}

namespace {

// How far the line reaches above and below its baseline in the fonts it is drawn in: a character
// the label's font lacks comes from a fallback font that may be taller, and a font's own marks
// (an underscore) may reach past its rounded descent.
std::pair<int, int> drawnExtent(const QString& line, const QFont& font) {
  QTextLayout layout(line, font);
  layout.beginLayout();
  const QTextLine shown = layout.createLine();
  layout.endLayout();
  const QFontMetricsF metrics(font);
  // An empty line yields no valid QTextLine, so the font's own ascent and descent are used
  // instead.
  const qreal ascent = shown.isValid() ? shown.ascent() : metrics.ascent();
  const qreal descent = shown.isValid() ? shown.descent() : metrics.descent();
  // Both extents are rounded up, so any fractional reach gets a whole extra pixel.
  return {int(std::ceil(ascent)), int(std::ceil(descent))};
}

// The room the glyphs need beyond the font's ascent above the first line and beyond its descent
// below the last.
QMargins glyphOverhang(const QString& first, const QString& last, const QFont& font) {
  const QFontMetrics metrics(font);
  const int above = drawnExtent(first, font).first - metrics.ascent();
  const int below = drawnExtent(last, font).second - metrics.descent();
  // A negative difference means the glyphs fit within the font, and clamping to 0 keeps the room
  // from ever being negative.
  return QMargins(0, std::max(0, above), 0, std::max(0, below));
}

}  // namespace

int wholeLineHeight(const QString& line, const QFont& font) {
  const QMargins room = glyphOverhang(line, line, font);
  return room.top() + QFontMetrics(font).height() + room.bottom();
}

// --- ElidedLabel -----------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), color_(Palette::primaryText()) {
  // The label ignores width hints: it takes whatever width the layout gives and elides its line to
  // fit.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  // An unchanged text returns before any re-measuring, relayout or repaint.
  if (text == text_) return;
  text_ = text;
  line_ = oneLine(text);
  measureRoom();
  updateGeometry();
  updateToolTip();
  update();
}

void ElidedLabel::measureRoom() {
  // Whatever part of the line is shown, with or without the "…".
  const QString drawn = line_ + QChar(0x2026);
  room_ = glyphOverhang(drawn, drawn, font());
}

QString ElidedLabel::shownText() const {
  // line_ is already a single line, so this only cuts at the right with "…" to fit the current
  // width.
  return QFontMetrics(font()).elidedText(line_, Qt::ElideRight, width());
}

void ElidedLabel::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  // The preferred width covers only the first 80 characters, so a long text does not ask for a
  // huge width.
  return QSize(metrics.horizontalAdvance(leftWholeCharacters(line_, 80)), lineHeight());
}

QSize ElidedLabel::minimumSizeHint() const {
  return QSize(0, lineHeight());
}

int ElidedLabel::lineHeight() const {
  return room_.top() + QFontMetrics(font()).height() + room_.bottom();
}

void ElidedLabel::updateToolTip() {
  // The tooltip carries the full text whenever what is drawn differs from it: the prefix was cut,
  // line breaks were flattened, or the current width forces elision.
  const bool cut = line_.size() < text_.size() || shownText() != line_ || line_ != text_;
  setToolTip(cut && !text_.isEmpty() ? plainToolTip(text_) : QString());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width can start or stop the elision, so the tooltip is rechecked.
  updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // A new font changes glyph overhang, line height and elision, so all three are recomputed.
    measureRoom();
    updateGeometry();
    updateToolTip();
  }
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);
  painter.setFont(font());
  // The line with the room its glyphs need is centred in the height the label is given; held to
  // less, it is drawn from the top edge.
  const int top = std::max(0, (height() - lineHeight()) / 2);
  // The baseline sits one ascent below the top room. For example, height 24 with a line height of
  // 18 puts top at 3.
  painter.drawText(0, top + room_.top() + QFontMetrics(font()).ascent(), shownText());
}

// --- ElidedTextLabel -------------------------------------------------------------------------

namespace {

// The label to assistive technologies: static text named by the whole of its text.
class ElidedTextAccessible : public QAccessibleWidget {
 public:
  explicit ElidedTextAccessible(ElidedTextLabel* label)
      : QAccessibleWidget(label, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    const auto* label = static_cast<const ElidedTextLabel*>(widget());
    switch (kind) {
      case QAccessible::Name:
        // An explicit accessible name wins; otherwise the whole text is used, not the elided
        // lines.
        return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
      case QAccessible::Description:
        return label->accessibleDescription();  // not the tooltip: it repeats the name
      default:
        return QAccessibleWidget::text(kind);
    }
  }
};

// Answers null for any other object, leaving it to other accessibility factories.
QAccessibleInterface* elidedTextAccessible(const QString&, QObject* object) {
  if (auto* label = qobject_cast<ElidedTextLabel*>(object)) {
    return new ElidedTextAccessible(label);
  }
  return nullptr;
}

}  // namespace

ElidedTextLabel::ElidedTextLabel(int maxLines, QWidget* parent)
    : QWidget(parent), maxLines_(maxLines), color_(Palette::secondaryText()) {
  // Installs the accessibility factory once per process, when the first label is built. The comma
  // expression lets the static's initialiser perform the installation.
  static const bool installed = (QAccessible::installFactory(elidedTextAccessible), true);
  Q_UNUSED(installed);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Height-for-width lets a layout give the label as many lines as its width needs, up to
  // maxLines_.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedTextLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
  // Announces a name change, since the accessible name is the text unless one is set explicitly.
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
}

void ElidedTextLabel::setReservesOverhang(bool reserves) {
  reservesOverhang_ = reserves;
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
  // At most maxLines_ elided lines of the first kShownPrefix characters at the given width.
  return elidedLines(leftWholeCharacters(text_, kShownPrefix), font(), width, maxLines_);
}

QSize ElidedTextLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  // The preferred size is the width of the first 60 characters, with the height it would need at
  // 200 px.
  return QSize(metrics.horizontalAdvance(leftWholeCharacters(text_, 60)), heightForWidth(200));
}

QSize ElidedTextLabel::minimumSizeHint() const {
  return QSize(40, text_.isEmpty() ? 0 : QFontMetrics(font()).height());
}

QList<QMargins> ElidedTextLabel::overhangs(const QStringList& shown) const {
  QList<QMargins> rooms;
  rooms.reserve(shown.size());
  for (const QString& line : shown) {
    // Without reserved overhang every line gets empty margins, so the height is simply the line
    // count times the line spacing.
    rooms.append(reservesOverhang_ ? glyphOverhang(line, line, font()) : QMargins());
  }
  return rooms;
}

namespace {
// The height of lines of the font's line spacing, each with its room above and below.
int linesHeight(const QList<QMargins>& rooms, const QFont& font) {
  // Two lines at 17 px spacing with 2 px of room above the first give 36.
  int height = int(rooms.size()) * QFontMetrics(font).lineSpacing();
  for (const QMargins& room : rooms) height += room.top() + room.bottom();
  return height;
}
}  // namespace

int ElidedTextLabel::heightForWidth(int width) const {
  return linesHeight(overhangs(lines(width)), font());
}

void ElidedTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);  // the owner picks a colour that stays readable when disabled
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const QStringList shown = lines(width());
  if (shown.isEmpty()) return;
  // Each line lies between the room its glyphs need above and below it. The first line moves
  // down into its room when the label was given it; a label held to less draws from its top edge.
  const QList<QMargins> rooms = overhangs(shown);
  const int spare = height() - linesHeight(rooms, font());
  // The first line gets its top room only as far as spare height allows. With 3 px of top room,
  // spare ≥ 0 draws it at 3, spare −2 draws it at 1, and spare ≤ −3 draws it at 0.
  int y = std::clamp(spare + rooms.first().top(), 0, rooms.first().top()) - rooms.first().top();
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QString& line = shown[i];
    const int x =
        alignment_.testFlag(Qt::AlignHCenter) ? (width() - metrics.horizontalAdvance(line)) / 2 : 0;
    y += rooms[i].top();
    painter.drawText(x, y + metrics.ascent(), line);
    // The next line starts one line spacing lower, plus this line's bottom room.
    y += metrics.lineSpacing() + rooms[i].bottom();
  }
}

}  // namespace tolvane::ui::pane
