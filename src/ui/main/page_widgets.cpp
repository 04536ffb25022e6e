/*
 * Small widget helpers shared by the list pages. The symbol helpers render a named symbol through
 * Symbols::pixmap at more pixels than shown, so it stays sharp. SearchBand and RowList build on
 * these helpers and on filledWidget to lay a text field and a scrolling row stack on the control
 * background. ElidedLabel keeps the full text apart from what QLabel displays, and recomputes the
 * shown text on every resize, text change or line-count change.
 */
#include "ui/main/page_widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"

namespace tolvane::ui {

void setSymbol(QLabel* label, const QString& symbolName, int pixelSize, const QColor& color) {
  // Renders at device pixels and tags the pixmap with the ratio so it shows at pixelSize logical
  // pixels: a 14-pixel symbol at ratio 2 is requested at 28.
  const qreal ratio = label->devicePixelRatioF();
  QPixmap pixmap = Symbols::pixmap(symbolName, int(pixelSize * ratio), color);
  pixmap.setDevicePixelRatio(ratio);
  label->setPixmap(pixmap);
}

QLabel* symbolLabel(const QString& symbolName, int pixelSize, const QColor& color,
                    QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  setSymbol(label, symbolName, pixelSize, color);
  return label;
}

void setButtonSymbol(QToolButton* button, const QString& symbolName, int pixelSize,
                     const QColor& color) {
  // The icon is requested at a fixed twice the shown size, whatever the screen's ratio, and the
  // icon size scales it back down.
  button->setIcon(QIcon(Symbols::pixmap(symbolName, pixelSize * 2, color)));
  button->setIconSize(QSize(pixelSize, pixelSize));
}

QToolButton* symbolButton(const QString& symbolName, int pixelSize, const QColor& color,
                          QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
  setButtonSymbol(button, symbolName, pixelSize, color);
  return button;
}

QWidget* filledWidget(const QColor& color, QWidget* parent) {
  auto* widget = new QWidget(parent);
  // Without auto-fill the Window colour of the palette would not be painted behind the children.
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  return widget;
}

SearchBand::SearchBand(const QString& placeholder, int horizontalInset, int verticalInset,
                       int spacing, QWidget* parent)
    : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Palette::controlBackground());
  setPalette(palette);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(horizontalInset, verticalInset, horizontalInset, verticalInset);
  layout->setSpacing(spacing);
  layout->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 14, Palette::secondaryText()));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFrame(false);
  field_->setPlaceholderText(placeholder);
  field_->setFont(TextStyles::body());
  QPalette fieldPalette = field_->palette();
  // A transparent base lets the band's own background show through the frameless field.
  fieldPalette.setColor(QPalette::Base, Qt::transparent);
  fieldPalette.setColor(QPalette::PlaceholderText, Palette::placeholderText());
  field_->setPalette(fieldPalette);
  layout->addWidget(field_, 1);
  clearButton_ = symbolButton(QStringLiteral("xmark.circle.fill"), 14, Palette::secondaryText());
  clearButton_->setObjectName(QStringLiteral("clearSearchButton"));
  clearButton_->setVisible(false);
  layout->addWidget(clearButton_);

  // textChanged also fires on programmatic changes, including setText() and the clear button's
  // clear(), so textEdited is emitted for those too and the clear button tracks the text.
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clearButton_->setVisible(!text.isEmpty());
    emit textEdited(text);
  });
  connect(clearButton_, &QToolButton::clicked, this, [this] { field_->clear(); });
}

void SearchBand::setText(const QString& text) {
  // Skipping an equal text avoids a textChanged, and so a textEdited echo, when a caller syncs the
  // field with the value it already holds.
  if (field_->text() != text) field_->setText(text);
}

RowList::RowList(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* rowsWidget = filledWidget(Palette::controlBackground());
  rows_ = new QVBoxLayout(rowsWidget);
  rows_->setContentsMargins(0, 4, 0, 4);
  rows_->setSpacing(0);
  // The trailing stretch keeps the rows at the top. It stays the layout's last item, which
  // appendRow and clearRows rely on.
  rows_->addStretch(1);
  setWidget(rowsWidget);
}

void RowList::appendRow(QWidget* row) {
  // Inserts before the stretch: with two rows plus the stretch, count is 3 and the new row goes to
  // index 2.
  rows_->insertWidget(rows_->count() - 1, row);
}

void RowList::clearRows() {
  // Stops at one item so the stretch survives; hiding first takes the row off screen at once,
  // before the deferred delete runs.
  while (rows_->count() > 1) {
    QLayoutItem* item = rows_->takeAt(0);
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    // takeAt hands the layout item to the caller, so it is deleted here; the widget itself is left
    // to deleteLater.
    delete item;
  }
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // The Ignored horizontal policy lets the layout make the label narrower than its text, which is
  // what makes room for elision.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  updateElided();
}

QSize ElidedLabel::minimumSizeHint() const {
  // Zero minimum width for the same reason; the minimum height still follows the font.
  return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateElided();
}

void ElidedLabel::setMaximumLines(int lines) {
  // Values below one are raised to one, so zero or negative counts act as a single line.
  maximumLines_ = qMax(1, lines);
  updateElided();
}

void ElidedLabel::updateElided() {
  const int width = qMax(0, contentsRect().width());
  QString shown;
  if (maximumLines_ == 1) {
    QString line = fullText_;
    // In single-line mode, line breaks become spaces so the whole text is elided as one line.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown = fontMetrics().elidedText(line, Qt::ElideRight, width);
  } else {
    // Wrapping and cutting into several lines is left to elidedLines; its lines are joined back
    // with newlines.
    shown = elidedLines(fullText_, font(), width, maximumLines_).join(QLatin1Char('\n'));
  }
  // Text is set and geometry updated only when the shown text changes, so resizes that keep the
  // same text cause no extra layout requests.
  if (shown != text()) {
    setText(shown);
    updateGeometry();
  }
}

}  // namespace tolvane::ui
