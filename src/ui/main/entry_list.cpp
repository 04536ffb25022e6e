/*
 * Provides the shared pieces of the entry lists. A list-model base folds repeated follow requests
 * into one deferred call, and a filter model keeps rows by a test. A row delegate lays out content
 * beside a trailing button, and a list view turns button clicks, action keys and a menu item into
 * actionTriggered. The delegate's buttonRect serves both painting and the view's hit-testing, so
 * where a click lands matches what is drawn. Helpers at the end link row-count changes to a
 * refresh and bound texts before they are measured.
 */
#include "ui/main/entry_list.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

#include "platform/text.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"

namespace tolvane::ui {
namespace {

// A private event type, registered once, for deferred follow calls.
const QEvent::Type followEventType = QEvent::Type(QEvent::registerEventType());

// The narrowest advance a character of the list fonts takes, in pixels.
constexpr int narrowestCharacter = 2;

}  // namespace

// --- EntryListModelBase ------------------------------------------------------------------------

void EntryListModelBase::scheduleFollow() {
  // At most one follow event is queued; requests before it runs are folded into it.
  if (scheduled_) return;
  scheduled_ = true;
  // Below the normal priority: whatever the current turn queued (the typing of a committed
  // text) runs first.
  QCoreApplication::postEvent(this, new QEvent(followEventType), Qt::LowEventPriority);
}

bool EntryListModelBase::event(QEvent* event) {
  if (event->type() != followEventType) return QAbstractListModel::event(event);
  // Cleared before follow() so a request made during follow() queues a new event instead of being
  // lost.
  scheduled_ = false;
  follow();
  return true;
}

// --- EntryFilterModel --------------------------------------------------------------------------

void EntryFilterModel::setTest(Test test) {
  test_ = std::move(test);
  // Refilters at once so the new test also applies to rows already shown.
  refilter();
}

void EntryFilterModel::refilter() {
  // Makes the proxy run filterAcceptsRow again for every source row; call it after any state the
  // test reads has changed.
  invalidateFilter();
}

bool EntryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  // With no test every source row passes.
  return !test_ || test_(sourceRow);
}

// --- EntryRowDelegate --------------------------------------------------------------------------

EntryRowDelegate::EntryRowDelegate(int verticalInset, bool buttonCentred, QObject* parent)
    : QStyledItemDelegate(parent), verticalInset_(verticalInset), buttonCentred_(buttonCentred) {}

QPixmap EntryRowDelegate::buttonPixmap(const QString& symbolName, const QColor& color) {
  QPixmap pixmap = Symbols::pixmap(symbolName, 22, color);
  // A ratio of 2 halves the pixmap's logical size, which paint reads through
  // deviceIndependentSize.
  pixmap.setDevicePixelRatio(2);
  return pixmap;
}

QSize EntryRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const int width = option.rect.width();
  // One pixel more for the hairline under the row.
  return QSize(width, contentHeight(index, width) + 2 * verticalInset_ + 1);
}

QRect EntryRowDelegate::buttonRect(const QRect& rowRect, const QModelIndex& index) const {
  // The height without the hairline. A centred button sits in the middle of it; otherwise it lines
  // up with the content's top.
  const int height = contentHeight(index, rowRect.width()) + 2 * verticalInset_;
  const int top =
      buttonCentred_ ? rowRect.top() + (height - buttonSize) / 2 : rowRect.top() + verticalInset_;
  // right() + 1 is the row's outer edge; the button ends horizontalInset before it.
  return QRect(rowRect.right() + 1 - horizontalInset - buttonSize, top, buttonSize, buttonSize);
}

QRect EntryRowDelegate::contentRect(const QRect& rowRect, const QModelIndex& index) const {
  // The content ends 10 pixels before the button's left edge, so it never runs under the button.
  return QRect(rowRect.left() + horizontalInset, rowRect.top() + verticalInset_,
               rowRect.width() - 2 * horizontalInset - buttonSize - 10,
               contentHeight(index, rowRect.width()));
}

void EntryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect row = option.rect;
  painter->fillRect(row, Palette::controlBackground());
  // Every row but the last gets a hairline under it.
  if (index.row() + 1 < index.model()->rowCount()) {
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), Palette::separator());
  }
  paintContent(painter, contentRect(row, index), index);

  const QRect button = buttonRect(row, index);
  const QPixmap symbol = buttonSymbol(index);
  const QSize symbolSize = symbol.deviceIndependentSize().toSize();
  // Where a borderless tool button draws its icon.
  painter->drawPixmap(QRect(button.topLeft() + QPoint(2, 2), symbolSize), symbol);

  // The ring goes only on the row with focus, and only when the view says it shows a focus mark.
  if ((option.state & QStyle::State_HasFocus) && option.widget && showsFocusMark(*option.widget)) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Palette::accent(), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(row).adjusted(2, 1, -2, -2), 4, 4);
  }
  painter->restore();
}

// --- EntryListView -----------------------------------------------------------------------------

EntryListView::EntryListView(EntryRowDelegate* delegate, const QString& actionName,
                             const QList<QKeySequence>& actionKeys, QWidget* parent)
    : QListView(parent), delegate_(delegate), actionName_(actionName), actionKeys_(actionKeys) {
  // The view takes ownership of the delegate.
  delegate_->setParent(this);
  setItemDelegate(delegate_);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Reached with Tab; a click on a row's button leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setMouseTracking(true);
  setViewportMargins(0, 4, 0, 4);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Palette::controlBackground());
  colours.setColor(QPalette::Window, Palette::controlBackground());
  setPalette(colours);
  verticalScrollBar()->setSingleStep(16);
}

QRect EntryListView::buttonRect(const QModelIndex& index) const {
  return delegate_->buttonRect(visualRect(index), index);
}

QModelIndex EntryListView::buttonAt(const QPoint& position) const {
  const QModelIndex index = indexAt(position);
  if (!index.isValid() || !buttonRect(index).contains(position)) return {};
  return index;
}

void EntryListView::keyPressEvent(QKeyEvent* event) {
  const QKeySequence pressed(event->keyCombination());
  // An action key works only on a current row; otherwise the key goes to QListView as usual.
  if (currentIndex().isValid() && actionKeys_.contains(pressed)) {
    emit actionTriggered(currentIndex());
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void EntryListView::mousePressEvent(QMouseEvent* event) {
  // Remembers a left press on a row's button, an invalid index otherwise; the release compares
  // against it.
  pressed_ =
      event->button() == Qt::LeftButton ? buttonAt(event->position().toPoint()) : QModelIndex();
  QListView::mousePressEvent(event);
}

void EntryListView::mouseMoveEvent(QMouseEvent* event) {
  if (buttonAt(event->position().toPoint()).isValid()) {
    viewport()->setCursor(Qt::PointingHandCursor);
  } else {
    viewport()->unsetCursor();
  }
  QListView::mouseMoveEvent(event);
}

void EntryListView::mouseReleaseEvent(QMouseEvent* event) {
  const QPersistentModelIndex pressed = pressed_;
  // Read and cleared before the base handler, so every release resets it.
  pressed_ = QModelIndex();
  QListView::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && pressed.isValid() &&
      buttonAt(event->position().toPoint()) == pressed) {
    emit actionTriggered(pressed);
  }
}

void EntryListView::contextMenuEvent(QContextMenuEvent* event) {
  // A menu opened by mouse targets the row under the pointer; one opened from the keyboard targets
  // the current row.
  const QModelIndex index =
      event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
  if (!index.isValid()) return;
  setCurrentIndex(index);
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("rowMenu"));
  // Persistent, so if the row is removed while the menu is open, choosing the item emits nothing.
  const QPersistentModelIndex target = index;
  menu.addAction(actionName_, this, [this, target] {
    if (target.isValid()) emit actionTriggered(target);
  });
  // From the keyboard the menu opens at the centre of the row.
  const QPoint at = event->reason() == QContextMenuEvent::Mouse
                        ? event->globalPos()
                        : viewport()->mapToGlobal(visualRect(index).center());
  menu.exec(at);
}

void EntryListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Row heights depend on the width (wrapped texts).
  scheduleDelayedItemsLayout();
}

// Runs refresh after inserts, removals, resets and layout changes; the connections go through
// context and end when it is destroyed.
void whenRowCountChanges(QAbstractItemModel* rows, QObject* context,
                         const std::function<void()>& refresh) {
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    QObject::connect(rows, signal, context, refresh);
  }
  QObject::connect(rows, &QAbstractItemModel::modelReset, context, refresh);
  QObject::connect(rows, &QAbstractItemModel::layoutChanged, context, refresh);
}

// --- Texts -------------------------------------------------------------------------------------

int mixedLineHeight(const QFont& font) {
  // The sample mixes Latin letters with a CJK character, so the measured height covers both
  // scripts; the wide line keeps it on one line.
  QTextLayout layout(QStringLiteral("Ag明"), font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1000);
  layout.endLayout();
  // Never less than the font's own height.
  return qMax(QFontMetrics(font).height(), qCeil(line.height()));
}

QString visiblePrefix(const QString& text, int width, int lines) {
  // Enough characters to fill the width at the narrowest advance, plus one, per line. Example:
  // width 230 over one line keeps 230 / 2 + 1 = 116 characters; width 0 counts as 1 and keeps 1.
  const qsizetype bound = qsizetype(qMax(1, width) / narrowestCharacter + 1) * qMax(1, lines);
  return leftWholeCharacters(text, bound);
}

}  // namespace tolvane::ui
