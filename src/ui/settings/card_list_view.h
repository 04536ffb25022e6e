#pragma once

#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QVector>

#include <functional>

namespace tolvane::ui::pane {

// A scrolling column of cards, one per row of a list model, under a header that scrolls with
// them. Cards all have one height; widgets exist only for the rows in view (plus the one holding
// the keyboard focus), so a list of any length opens and scrolls at the cost of one screen.
//
// Tab and Shift+Tab walk the header's controls, then each card and the controls inside it, row
// by row, scrolling the next one into view, and leave the list at either end.
class CardListView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Makes an empty card; `bind` fills a card for a row (`sameRow`: the card showed this row
  // already, so a change may be animated).
  using Factory = std::function<QWidget*(QWidget* parent)>;
  using Binder = std::function<void(QWidget* card, const QModelIndex& index, bool sameRow)>;

  explicit CardListView(QWidget* parent = nullptr);

  // Content padding on every side, the space between the header and the first card, between
  // cards and below the last one.
  void setSpacing(int padding, int headerSpacing, int cardSpacing, int bottomSpacing);
  void setHeader(QWidget* header);
  void setCards(Factory factory, Binder bind, int cardHeight);
  void setModel(QAbstractItemModel* model);
  QAbstractItemModel* model() const { return model_; }

  // The card showing `row`, if one does.
  QWidget* cardForRow(int row) const;
  // The row a card (or a widget inside it) shows; -1 for none.
  int rowOf(const QWidget* widget) const;
  void scrollToRow(int row);
  // Scrolls so that a widget of the header or a card is fully in view.
  void ensureVisible(const QWidget* widget);

 protected:
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Slot {
    QWidget* card = nullptr;
    QPersistentModelIndex index;
  };

  int rowCount() const;
  int headerHeight() const;
  int rowsTop() const;
  int rowTop(int row) const;
  int contentHeight() const;
  void relayout();
  void rebind(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  QList<QWidget*> focusables(QWidget* container) const;
  bool focusRow(int row, bool next);
  bool leave(bool next);
  void moveFocusFromRemovedRow();

  QPointer<QAbstractItemModel> model_;
  QPointer<QWidget> header_;
  Factory factory_;
  Binder bind_;
  int cardHeight_ = 60;
  int padding_ = 20;
  int headerSpacing_ = 14;
  int cardSpacing_ = 8;
  int bottomSpacing_ = 12;
  QVector<Slot> cards_;
  bool laying_ = false;
  // Where the keyboard focus was when its row was removed: that row and the place of the focused
  // control among the card's stops.
  struct RemovedFocus {
    int row = 0;
    qsizetype stop = 0;
  } removedFocus_;
};

}  // namespace tolvane::ui::pane
