#pragma once

#include <QAbstractListModel>
#include <QKeySequence>
#include <QList>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>

#include "ui/common/keyed_list_model.h"

namespace tolvane::ui {

// Roles of the list pages' models, beside the display text.
enum EntryRole {
  EntryIdRole = Qt::UserRole + 1,  // QUuid
  EntryDetailRole,                 // the second line of a row, if any
  EntryDoneRole,                   // the row's action was just carried out (the copy check mark)
};

// What the list models share: a change of the store reaches the rows on a later turn of the event
// loop, after the work of the turn that made it (a dictation's commit hands its text on first).
class EntryListModelBase : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

 protected:
  // Asks for one call of `follow` on a later turn; several changes before it make one call.
  void scheduleFollow();
  virtual void follow() = 0;
  bool event(QEvent* event) override;

 private:
  bool scheduled_ = false;
};

// A list model over the entries a store keeps in order, each identified by its `id`. The rows
// follow the store by the entries a change removed, inserted or altered; only a change that
// reorders entries (or repeats an id) resets the model.
template <class Entry>
class EntryListModel : public KeyedListModel<Entry, QUuid, EntryListModelBase> {
 public:
  using Source = std::function<const QList<Entry>&()>;

  EntryListModel(Source source, QObject* parent)
      : KeyedListModel<Entry, QUuid, EntryListModelBase>(
            [](const Entry& entry) { return entry.id; }, parent, source()),
        source_(std::move(source)) {}

  const Entry& entry(int row) const { return this->item(row); }
  const QList<Entry>& entries() const { return this->items(); }
  // The row of the entry with `id`; -1 when none.
  int rowOf(const QUuid& id) const {
    const QList<Entry>& entries = this->items();
    for (qsizetype i = 0; i < entries.size(); ++i) {
      if (entries[i].id == id) return int(i);
    }
    return -1;
  }

 protected:
  // To be called on every change of the store.
  void storeChanged() { this->scheduleFollow(); }

  void follow() override { this->setItems(source_()); }

 private:
  Source source_;
};

// The rows of a list model that pass a test, in the same order. The test is run again for every
// row only when `refilter` says it changed; rows the source inserts or changes are tested alone.
class EntryFilterModel : public QSortFilterProxyModel {
 public:
  using Test = std::function<bool(int sourceRow)>;
  explicit EntryFilterModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}
  void setTest(Test test);
  void refilter();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  Test test_;
};

// Draws the rows of a list page: the row's own content, a hairline under every row but the last,
// a button at the trailing edge and, while the list has the keyboard focus, a mark around the
// current row.
class EntryRowDelegate : public QStyledItemDelegate {
 public:
  // Around the row's content: `verticalInset` above and below, 12 left and right.
  EntryRowDelegate(int verticalInset, bool buttonCentred, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The trailing button of the row drawn in `rowRect`.
  QRect buttonRect(const QRect& rowRect, const QModelIndex& index) const;

  static constexpr int horizontalInset = 12;
  static constexpr int buttonSize = 14;
  // A symbol for the button, in the caption size, drawn sharp at twice the resolution.
  static QPixmap buttonPixmap(const QString& symbolName, const QColor& color);

 protected:
  // The height of the row's content at the given width of the whole row.
  virtual int contentHeight(const QModelIndex& index, int rowWidth) const = 0;
  // Draws the content into `content`: the row less its insets and the button.
  virtual void paintContent(QPainter* painter, const QRect& content,
                            const QModelIndex& index) const = 0;
  virtual QPixmap buttonSymbol(const QModelIndex& index) const = 0;
  QRect contentRect(const QRect& rowRect, const QModelIndex& index) const;

 private:
  int verticalInset_;
  bool buttonCentred_;
};

// The scrolling list of a list page over a model, drawn by an EntryRowDelegate. The row's button
// runs the row action; so do the action's keys on the current row and the one entry of the row's
// context menu, named after the action.
class EntryListView : public QListView {
  Q_OBJECT

 public:
  EntryListView(EntryRowDelegate* delegate, const QString& actionName,
                const QList<QKeySequence>& actionKeys, QWidget* parent = nullptr);
  // The row's button in viewport coordinates.
  QRect buttonRect(const QModelIndex& index) const;

 signals:
  void actionTriggered(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QModelIndex buttonAt(const QPoint& position) const;

  EntryRowDelegate* delegate_;
  QString actionName_;
  QList<QKeySequence> actionKeys_;
  QPersistentModelIndex pressed_;
};

// Runs `refresh` whenever the number of rows of `rows` may have changed.
void whenRowCountChanges(QAbstractItemModel* rows, QObject* context,
                         const std::function<void()>& refresh);

// The height of a line of `font` that mixes Latin and Chinese, as a label lays it out: the
// Chinese characters may come from a taller fallback font.
int mixedLineHeight(const QFont& font);

// The longest start of `text` that `lines` lines of `width` pixels can show, cut between whole
// characters; one entry of a megabyte costs no more to lay out than a long line.
QString visiblePrefix(const QString& text, int width, int lines);

}  // namespace tolvane::ui
