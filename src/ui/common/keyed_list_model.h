#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvane::ui {

// A list model over items each known by a key, kept in step with the list it is given. A new list
// reaches the rows it touches: rows whose key went are removed, new keys inserted in their places,
// kept rows whose values changed reported changed, each in runs of adjacent rows. Only a list that
// reorders the kept keys, or holds a key twice, resets the model.
//
// `Base` is QAbstractListModel or a class derived from it that takes the parent in its constructor.
template <class Item, class Key, class Base = QAbstractListModel>
class KeyedListModel : public Base {
 public:
  using KeyOf = std::function<Key(const Item&)>;

  explicit KeyedListModel(KeyOf keyOf, QObject* parent = nullptr, QList<Item> items = {})
      : Base(parent), keyOf_(std::move(keyOf)), items_(std::move(items)) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(items_.size());
  }
  const QList<Item>& items() const { return items_; }
  const Item& item(int row) const { return items_[row]; }
  Key keyOf(const Item& item) const { return keyOf_(item); }

  void setItems(const QList<Item>& items) {
    if (followOneRun(items)) return;
    keys_.reset();
    if (followByRows(items)) return;
    this->beginResetModel();
    items_ = items;
    itemsChanged();
    this->endResetModel();
  }

 protected:
  // Runs after each change of the rows' items, before the model reports it.
  virtual void itemsChanged() {}

 private:
  // The common change of one run of rows inserted or removed (or none), the rows around it the
  // same: found by comparing the rows from both ends, with one pass over the keys to find a
  // repeated one. False (nothing done) for any other change.
  bool followOneRun(const QList<Item>& next) {
    const qsizetype shorter = std::min(items_.size(), next.size());
    qsizetype head = 0;
    while (head < shorter && items_[head] == next[head]) ++head;
    qsizetype tail = 0;
    while (tail < shorter - head &&
           items_[items_.size() - 1 - tail] == next[next.size() - 1 - tail]) {
      ++tail;
    }
    const qsizetype removed = items_.size() - head - tail;
    const qsizetype inserted = next.size() - head - tail;
    if (removed > 0 && inserted > 0) return false;
    // A key held twice resets the model, as in followByRows: the longer list holds every key.
    if (keys_) {
      // The rows' keys are known and each held once: only the inserted ones are looked at.
      for (qsizetype i = head; i < head + inserted; ++i) {
        const Key key = keyOf_(next[i]);
        if (keys_->contains(key)) return false;  // the caller lets the known keys go
        keys_->insert(key);
      }
      for (qsizetype i = head; i < head + removed; ++i) keys_->remove(keyOf_(items_[i]));
    } else {
      const QList<Item>& longer = inserted > 0 ? next : items_;
      QSet<Key> keys;
      keys.reserve(longer.size());
      for (const Item& item : longer) keys.insert(keyOf_(item));
      if (keys.size() != longer.size()) return false;
      for (qsizetype i = head; i < head + removed; ++i) keys.remove(keyOf_(items_[i]));
      keys_ = std::move(keys);
    }
    if (inserted > 0) {
      this->beginInsertRows(QModelIndex(), int(head), int(head + inserted - 1));
      items_ = next;
      itemsChanged();
      this->endInsertRows();
    } else if (removed > 0) {
      this->beginRemoveRows(QModelIndex(), int(head), int(head + removed - 1));
      items_ = next;
      itemsChanged();
      this->endRemoveRows();
    } else {
      items_ = next;  // the same items; shares the caller's data
    }
    return true;
  }

  // Removes, inserts and updates the rows that differ; false (nothing done) when the kept keys
  // are not in the same order or a key repeats.
  bool followByRows(const QList<Item>& next) {
    QHash<Key, qsizetype> nextRows;
    nextRows.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i) nextRows.insert(keyOf_(next[i]), i);
    if (nextRows.size() != next.size()) return false;
    QHash<Key, qsizetype> previousRows;
    previousRows.reserve(items_.size());
    qsizetype lastKept = -1;
    for (qsizetype i = 0; i < items_.size(); ++i) {
      const Key key = keyOf_(items_[i]);
      previousRows.insert(key, i);
      const auto it = nextRows.constFind(key);
      if (it == nextRows.cend()) continue;
      if (*it < lastKept) return false;
      lastKept = *it;
    }
    if (previousRows.size() != items_.size()) return false;

    // Rows whose key went, in runs, from the end so that the rows before stay where they are.
    for (qsizetype end = items_.size(); end > 0;) {
      if (nextRows.contains(keyOf_(items_[end - 1]))) {
        --end;
        continue;
      }
      qsizetype begin = end - 1;
      while (begin > 0 && !nextRows.contains(keyOf_(items_[begin - 1]))) --begin;
      this->beginRemoveRows(QModelIndex(), int(begin), int(end - 1));
      items_.remove(begin, end - begin);
      itemsChanged();
      this->endRemoveRows();
      end = begin;
    }
    // New keys, in runs, from the start: the kept rows are already in the new order. Kept rows
    // take their new values and are reported changed in runs.
    qsizetype changedBegin = -1;
    const auto reportChanged = [&](qsizetype end) {
      if (changedBegin < 0) return;
      emit this->dataChanged(this->index(int(changedBegin)), this->index(int(end - 1)));
      changedBegin = -1;
    };
    for (qsizetype begin = 0; begin < next.size();) {
      if (previousRows.contains(keyOf_(next[begin]))) {
        if (!(items_[begin] == next[begin])) {
          items_[begin] = next[begin];
          if (changedBegin < 0) changedBegin = begin;
        } else {
          reportChanged(begin);
        }
        ++begin;
        continue;
      }
      reportChanged(begin);
      qsizetype end = begin + 1;
      while (end < next.size() && !previousRows.contains(keyOf_(next[end]))) ++end;
      this->beginInsertRows(QModelIndex(), int(begin), int(end - 1));
      items_.insert(begin, end - begin, Item{});
      std::copy(next.begin() + begin, next.begin() + end, items_.begin() + begin);
      itemsChanged();
      this->endInsertRows();
      begin = end;
    }
    reportChanged(next.size());
    items_ = next;  // the same items; shares the caller's data
    return true;
  }

  KeyOf keyOf_;
  QList<Item> items_;
  // The keys of items_ when each is known to be held once (set by the last followOneRun); absent
  // after any other change.
  std::optional<QSet<Key>> keys_;
};

}  // namespace tolvane::ui
