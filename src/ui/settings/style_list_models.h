#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

#include "cloud/wire_records.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

// The rows of one list of the writing-style page (the presets, the custom prompts), each known
// by its style key. A new list updates only the rows it touches: rows that went are removed,
// new ones inserted, changed ones reported changed; the selection and the enabled state report
// only the rows they change.
template <class Item>
class StyleListModel : public QAbstractListModel {
 public:
  enum Role { KeyRole = Qt::UserRole, SelectedRole };
  using KeyOf = std::function<QString(const Item&)>;

  explicit StyleListModel(KeyOf keyOf, QObject* parent = nullptr)
      : QAbstractListModel(parent), keyOf_(std::move(keyOf)) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : int(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
      return QVariant();
    }
    const Item& item = items_[index.row()];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return item.name;
      case KeyRole:
        return keyOf_(item);
      case SelectedRole:
        return isSelected(index.row());
      default:
        return QVariant();
    }
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return enabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsSelectable;
  }

  const QList<Item>& items() const { return items_; }
  const Item& item(int row) const { return items_[row]; }
  bool isSelected(int row) const { return rowOf(selectedKey_) == row; }
  bool isEnabled() const { return enabled_; }

  void setItems(const QList<Item>& items) {
    if (items == items_) return;
    if (items_.isEmpty()) {  // the first list: all rows at once, sharing the caller's list
      beginInsertRows(QModelIndex(), 0, int(items.size()) - 1);
      items_ = items;
      reindex();
      endInsertRows();
      return;
    }
    QHash<QString, int> newRows;
    newRows.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
      if (newRows.contains(keyOf_(items[i]))) return reset(items);  // keys must tell rows apart
      newRows.insert(keyOf_(items[i]), i);
    }
    // Rows whose key went, from the end so that the rows before keep their numbers.
    for (int end = int(items_.size()) - 1; end >= 0;) {
      if (newRows.contains(keyOf_(items_[end]))) {
        --end;
        continue;
      }
      int first = end;
      while (first > 0 && !newRows.contains(keyOf_(items_[first - 1]))) --first;
      beginRemoveRows(QModelIndex(), first, end);
      items_.remove(first, end - first + 1);
      reindex();
      endRemoveRows();
      end = first - 1;
    }
    // The rows left must keep their order; a reordered list starts again.
    for (int i = 1; i < items_.size(); ++i) {
      if (newRows.value(keyOf_(items_[i - 1])) > newRows.value(keyOf_(items_[i]))) {
        return reset(items);
      }
    }
    // New rows where they belong; rows that stayed take their new values.
    int changedFirst = -1;
    int changedLast = -1;
    for (int i = 0; i < items.size();) {
      if (i < items_.size() && keyOf_(items_[i]) == keyOf_(items[i])) {
        if (!(items_[i] == items[i])) {
          items_[i] = items[i];
          if (changedFirst < 0) changedFirst = i;
          changedLast = i;
        }
        ++i;
        continue;
      }
      int last = i;
      const QString next = i < items_.size() ? keyOf_(items_[i]) : QString();
      while (last + 1 < items.size() && (i >= items_.size() || keyOf_(items[last + 1]) != next)) {
        ++last;
      }
      beginInsertRows(QModelIndex(), i, last);
      items_.insert(i, last - i + 1, Item());
      for (int j = i; j <= last; ++j) items_[j] = items[j];
      reindex();
      endInsertRows();
      i = last + 1;
    }
    if (changedFirst >= 0) emit dataChanged(index(changedFirst), index(changedLast));
  }

  void setSelectedKey(const QString& key) {
    if (key == selectedKey_) return;
    const int before = rowOf(selectedKey_);
    selectedKey_ = key;
    const int after = rowOf(selectedKey_);
    for (const int row : {before, after}) {
      if (row >= 0) emit dataChanged(index(row), index(row), {SelectedRole});
    }
  }

  void setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!items_.isEmpty()) emit dataChanged(index(0), index(int(items_.size()) - 1));
  }

 private:
  void reset(const QList<Item>& items) {
    beginResetModel();
    items_ = items;
    reindex();
    endResetModel();
  }
  void reindex() {
    rows_.clear();
    rows_.reserve(items_.size());
    for (int i = int(items_.size()) - 1; i >= 0; --i) rows_.insert(keyOf_(items_[i]), i);
  }
  int rowOf(const QString& key) const { return key.isEmpty() ? -1 : rows_.value(key, -1); }

  KeyOf keyOf_;
  QList<Item> items_;
  QHash<QString, int> rows_;  // key -> first row with it
  QString selectedKey_;
  bool enabled_ = true;
};

// The preset cards: selected when the writing style is the preset's key.
class PresetStyleListModel : public StyleListModel<StyleTemplateDTO> {
 public:
  explicit PresetStyleListModel(QObject* parent = nullptr)
      : StyleListModel([](const StyleTemplateDTO& style) { return style.key; }, parent) {}
};

// The custom-prompt rows: selected when the writing style is "custom:" and the prompt's id.
class CustomPromptListModel : public StyleListModel<CustomPromptDTO> {
 public:
  explicit CustomPromptListModel(QObject* parent = nullptr)
      : StyleListModel(
            [](const CustomPromptDTO& prompt) {
              return StyleSettingsViewModel::customStyleKey(prompt.id);
            },
            parent) {}
};

}  // namespace tolvane
