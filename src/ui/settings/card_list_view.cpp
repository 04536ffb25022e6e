/*
 * Lays out a header and a column of equal-height cards over a list model inside a scroll area,
 * creating card widgets only for the rows in view and recycling freed ones through Slot entries.
 * Each model signal, resize and scroll ends in relayout, which reads the scroll bar's value as the
 * pixel offset and places every widget itself, so the viewport is never scrolled. A data change
 * only rebinds the cards already showing those rows. Before rows are removed or the model resets,
 * the focused row and the control's place among its stops are recorded, and relayout hands the
 * focus on from them. focusNextPrevChild drives Tab through the header, the rows and out of the
 * list.
 */
#include "ui/settings/card_list_view.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include "ui/common/palette.h"

namespace tolvane::ui::pane {

CardListView::CardListView(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::NoFocus);  // the cards and controls are the stops, not the area
  viewport()->setAutoFillBackground(true);
  QPalette background = viewport()->palette();
  background.setColor(QPalette::Window, Palette::controlBackground());
  viewport()->setPalette(background);
  verticalScrollBar()->setSingleStep(20);
}

void CardListView::setSpacing(int padding, int headerSpacing, int cardSpacing, int bottomSpacing) {
  padding_ = padding;
  headerSpacing_ = headerSpacing;
  cardSpacing_ = cardSpacing;
  bottomSpacing_ = bottomSpacing;
  relayout();
}

void CardListView::setHeader(QWidget* header) {
  header_ = header;
  // Parented to the viewport so it is placed like a card; the filter catches its LayoutRequest so
  // a change in its height moves the cards.
  header->setParent(viewport());
  header->installEventFilter(this);
  header->show();
  relayout();
}

void CardListView::setCards(Factory factory, Binder bind, int cardHeight) {
  factory_ = std::move(factory);
  bind_ = std::move(bind);
  cardHeight_ = cardHeight;
  relayout();
}

void CardListView::setModel(QAbstractItemModel* model) {
  model_ = model;
  const auto layoutAgain = [this] { relayout(); };
  connect(model, &QAbstractItemModel::rowsInserted, this, layoutAgain);
  // Removing the row with the keyboard focus leaves the focus in the list (see relayout).
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            const int row = rowOf(window()->focusWidget());
            if (row < first || row > last) return;
            // The index is -1 when the focused widget is not one of the card's tab stops;
            // moveFocusFromRemovedRow clamps that to the first stop.
            removedFocus_ = {first, focusables(cardForRow(row)).indexOf(window()->focusWidget())};
          });
  // A reset drops every row, so any focused card is recorded, whatever its row.
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    const int row = rowOf(window()->focusWidget());
    if (row >= 0) {
      removedFocus_ = {row, focusables(cardForRow(row)).indexOf(window()->focusWidget())};
    }
  });
  connect(model, &QAbstractItemModel::rowsRemoved, this, layoutAgain);
  connect(model, &QAbstractItemModel::rowsMoved, this, layoutAgain);
  connect(model, &QAbstractItemModel::modelReset, this, layoutAgain);
  connect(model, &QAbstractItemModel::layoutChanged, this, layoutAgain);
  connect(model, &QAbstractItemModel::dataChanged, this, &CardListView::rebind);
  relayout();
}

int CardListView::rowCount() const {
  return model_ ? model_->rowCount() : 0;
}

int CardListView::headerHeight() const {
  if (!header_) return 0;
  // The header gets the cards' width: the viewport less the padding on both sides.
  const int width = viewport()->width() - 2 * padding_;
  return header_->hasHeightForWidth() ? header_->heightForWidth(width)
                                      : header_->sizeHint().height();
}

int CardListView::rowsTop() const {
  return padding_ + headerHeight() + headerSpacing_;
}

int CardListView::rowTop(int row) const {
  return rowsTop() + row * (cardHeight_ + cardSpacing_);
}

int CardListView::contentHeight() const {
  const int rows = rowCount();
  // With 3 rows, cards of 60 and spacing 8 and 14: 14 + 180 + 16 = 210; padding 20, a 40 header
  // and bottom 12 give 20 + 40 + 210 + 12 + 20 = 302. An empty list also drops the header spacing.
  const int list = rows > 0 ? headerSpacing_ + rows * cardHeight_ + (rows - 1) * cardSpacing_ : 0;
  return padding_ + headerHeight() + list + bottomSpacing_ + padding_;
}

QWidget* CardListView::cardForRow(int row) const {
  for (const Slot& slot : cards_) {
    if (slot.index.isValid() && slot.index.row() == row) return slot.card;
  }
  return nullptr;
}

int CardListView::rowOf(const QWidget* widget) const {
  for (const Slot& slot : cards_) {
    // isAncestorOf makes a control inside a card count as that card's row.
    if (slot.index.isValid() && (slot.card == widget || slot.card->isAncestorOf(widget))) {
      return slot.index.row();
    }
  }
  return -1;
}

void CardListView::relayout() {
  // setRange can clamp the scroll value, which calls scrollContentsBy and so relayout again; the
  // flag turns such nested calls into no-ops.
  if (laying_) return;
  laying_ = true;
  const int viewHeight = viewport()->height();
  const int headerH = headerHeight();
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, contentHeight() - viewHeight));
  bar->setPageStep(viewHeight);
  const int offset = bar->value();
  const int width = std::max(0, viewport()->width() - 2 * padding_);
  if (header_) header_->setGeometry(padding_, padding_ - offset, width, headerH);

  // The rows in view.
  const int rows = rowCount();
  const int stride = cardHeight_ + cardSpacing_;
  const int top = padding_ + headerH + headerSpacing_;
  int first = 0;
  int last = -1;
  if (rows > 0 && factory_ && stride > 0) {
    // With offset 0, top 74 (20 + 40 + 14), stride 68 and a 400 view: first = -74 / 68 = -1,
    // clamped to 0; last = 326 / 68 = 4, so rows 0 to 4 get cards.
    first = std::clamp((offset - top) / stride, 0, rows - 1);
    last = std::clamp((offset + viewHeight - top) / stride, 0, rows - 1);
  }

  // Cards of rows out of view are freed, but for the one holding the focus.
  const QWidget* focus = window()->focusWidget();
  // Marks the rows in view that already have a card, so those keep it and are not bound again.
  std::vector<bool> bound(size_t(std::max(0, last - first + 1)), false);
  QVector<Slot*> free;
  bool focusFreed = false;
  for (Slot& slot : cards_) {
    const int row = slot.index.isValid() ? slot.index.row() : -1;
    const bool inView = row >= first && row <= last;
    const bool focused = focus && (slot.card == focus || slot.card->isAncestorOf(focus));
    // A card whose row was removed has an invalid index and is freed even when focused; that is
    // what sets focusFreed.
    if (row >= 0 && (inView || focused)) {
      if (inView) bound[size_t(row - first)] = true;
      continue;
    }
    // Hidden only below, once the focus has left it: hiding the focused card would send the
    // focus to the window's first control.
    focusFreed = focusFreed || focused;
    slot.index = QPersistentModelIndex();
    slot.card->setObjectName(QString());
    free.append(&slot);
  }
  for (int row = first; row <= last; ++row) {
    if (bound[size_t(row - first)]) continue;
    Slot* slot = nullptr;
    if (!free.isEmpty()) {
      slot = free.takeLast();
    } else {
      // The factory runs only when no freed card is left, so the widget count grows to the most
      // rows seen at once, plus a focused one.
      cards_.append(Slot{factory_(viewport()), QPersistentModelIndex()});
      slot = &cards_.last();
      // Appending may move the vector: the free list points into it.
      free.clear();
      for (Slot& other : cards_) {
        if (!other.index.isValid() && &other != slot) free.append(&other);
      }
    }
    slot->index = model_->index(row, 0);
    // sameRow is false: a reused card may have shown another row.
    bind_(slot->card, slot->index, false);
  }
  for (const Slot& slot : cards_) {
    if (!slot.index.isValid()) continue;
    // A focused card out of view is still placed at its row's position, outside the viewport.
    slot.card->setGeometry(padding_, top + slot.index.row() * stride - offset, width, cardHeight_);
    slot.card->show();
  }
  if (focusFreed) moveFocusFromRemovedRow();
  // Cleared on every pass, so a record is used at most by the relayout that follows it.
  removedFocus_ = {};
  for (const Slot& slot : cards_) {
    if (!slot.index.isValid()) slot.card->hide();
  }
  laying_ = false;
}

void CardListView::moveFocusFromRemovedRow() {
  // To the same control of the row now in the removed one's place, or of the last row; to the
  // header when no row is left.
  const int row = std::min(removedFocus_.row, rowCount() - 1);
  // When that row has no card, the stop list stays empty and the focus goes to the header.
  QList<QWidget*> stops = row >= 0 ? focusables(cardForRow(row)) : QList<QWidget*>();
  if (!stops.isEmpty()) {
    stops.at(std::clamp(removedFocus_.stop, qsizetype(0), stops.size() - 1))
        ->setFocus(Qt::OtherFocusReason);
    return;
  }
  stops = focusables(header_);
  // The header's last stop is the one nearest the list.
  if (!stops.isEmpty()) stops.last()->setFocus(Qt::OtherFocusReason);
}

void CardListView::rebind(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
  for (const Slot& slot : cards_) {
    if (!slot.index.isValid()) continue;
    const int row = slot.index.row();
    if (row >= topLeft.row() && row <= bottomRight.row()) bind_(slot.card, slot.index, true);
  }
}

void CardListView::scrollToRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  QScrollBar* bar = verticalScrollBar();
  const int top = rowTop(row);
  const int bottom = top + cardHeight_;
  // Keeps a card-spacing margin beyond the row; relayout runs even when the value is unchanged, so
  // the row's card exists before focusRow looks for it.
  if (top < bar->value()) {
    bar->setValue(top - cardSpacing_);
  } else if (bottom > bar->value() + viewport()->height()) {
    bar->setValue(bottom - viewport()->height() + cardSpacing_);
  }
  relayout();
}

void CardListView::ensureVisible(const QWidget* widget) {
  if (!widget || !viewport()->isAncestorOf(widget)) return;
  // Measured in viewport coordinates; QRect::bottom is top + height - 1.
  const QRect area(widget->mapTo(viewport(), QPoint(0, 0)), widget->size());
  QScrollBar* bar = verticalScrollBar();
  if (area.top() < 0) {
    bar->setValue(bar->value() + area.top() - cardSpacing_);
  } else if (area.bottom() > viewport()->height()) {
    bar->setValue(bar->value() + area.bottom() - viewport()->height() + cardSpacing_);
  }
}

QList<QWidget*> CardListView::focusables(QWidget* container) const {
  QList<QWidget*> result;
  if (!container) return result;
  const auto takesTab = [container](QWidget* widget) {
    // isVisibleTo asks only about visibility relative to the container, whatever the container's
    // own state.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           (widget == container || widget->isVisibleTo(container));
  };
  if (takesTab(container)) result.append(container);
  // Stops come in findChildren order, not in the window's focus chain.
  for (QWidget* child : container->findChildren<QWidget*>()) {
    if (takesTab(child)) result.append(child);
  }
  return result;
}

bool CardListView::focusRow(int row, bool next) {
  scrollToRow(row);
  const QList<QWidget*> stops = focusables(cardForRow(row));
  if (stops.isEmpty()) return false;  // the rows are disabled
  QWidget* target = next ? stops.first() : stops.last();
  target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  ensureVisible(target);
  return true;
}

bool CardListView::leave(bool next) {
  // The widget beyond the list in the window's focus order.
  QWidget* widget = this;
  // The cap ends the walk if the chain never leads back to this widget.
  for (int guard = 0; guard < 100000; ++guard) {
    widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
    if (!widget || widget == this) break;
    // Widgets inside the list and in other windows are passed over.
    if (isAncestorOf(widget) || widget->window() != window()) continue;
    if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
        widget->isVisible()) {
      widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

bool CardListView::focusNextPrevChild(bool next) {
  QWidget* focus = window()->focusWidget();
  if (!focus || !isAncestorOf(focus)) return QAbstractScrollArea::focusNextPrevChild(next);
  const auto moveWithin = [&](const QList<QWidget*>& stops) {
    const qsizetype at = stops.indexOf(focus);
    const qsizetype to = at + (next ? 1 : -1);
    // at is -1 when the focused widget is not a stop of this container.
    if (at < 0 || to < 0 || to >= stops.size()) return false;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    ensureVisible(stops[to]);
    return true;
  };
  const int row = rowOf(focus);
  if (row < 0) {  // in the header
    if (moveWithin(focusables(header_))) return true;
    // Tab from the header's last stop goes to row 0's first control; a row without stops makes the
    // focus leave the list.
    if (next && rowCount() > 0 && focusRow(0, true)) return true;
    return leave(next);
  }
  if (moveWithin(focusables(cardForRow(row)))) return true;
  if (next) {
    // Only the next row is tried; if it has no stops, Tab leaves the list.
    if (row + 1 < rowCount() && focusRow(row + 1, true)) return true;
    return leave(true);
  }
  // Shift+Tab from a row's first stop goes to the previous row's last stop, then the header's last
  // stop, then out of the list.
  if (row > 0 && focusRow(row - 1, false)) return true;
  const QList<QWidget*> headerStops = focusables(header_);
  if (!headerStops.isEmpty()) {
    headerStops.last()->setFocus(Qt::BacktabFocusReason);
    ensureVisible(headerStops.last());
    return true;
  }
  return leave(false);
}

bool CardListView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::LayoutRequest) relayout();
  return QAbstractScrollArea::eventFilter(watched, event);
}

void CardListView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

// The deltas are ignored: relayout reads the offset from the scroll bar.
void CardListView::scrollContentsBy(int, int) {
  relayout();
}

}  // namespace tolvane::ui::pane
