#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

#include "cloud/wire_records.h"
#include "ui/common/keyed_list_model.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

// The rows of one list of the writing-style page (the presets, the custom prompts), each known
// by its style key. A new list updates only the rows it touches (see KeyedListModel); the
// selection and the enabled state report only the rows they change.
template <class Item>
class StyleListModel : public ui::KeyedListModel<Item, QString> {
 public:
  enum Role { KeyRole = Qt::UserRole, SelectedRole };
  using KeyOf = typename ui::KeyedListModel<Item, QString>::KeyOf;

  explicit StyleListModel(KeyOf keyOf, QObject* parent = nullptr)
      : ui::KeyedListModel<Item, QString>(std::move(keyOf), parent) {}

  QVariant data(const QModelIndex& index, int role) const override {
    if (!this->checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid |
                                     QAbstractItemModel::CheckIndexOption::ParentIsInvalid)) {
      return QVariant();
    }
    const Item& item = this->item(index.row());
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return item.name;
      case KeyRole:
        return this->keyOf(item);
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

  bool isSelected(int row) const { return rowOf(selectedKey_) == row; }
  bool isEnabled() const { return enabled_; }

  void setSelectedKey(const QString& key) {
    if (key == selectedKey_) return;
    const int before = rowOf(selectedKey_);
    selectedKey_ = key;
    const int after = rowOf(selectedKey_);
    for (const int row : {before, after}) {
      if (row >= 0) emit this->dataChanged(this->index(row), this->index(row), {SelectedRole});
    }
  }

  void setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    const int rows = this->rowCount();
    if (rows > 0) emit this->dataChanged(this->index(0), this->index(rows - 1));
  }

 protected:
  void itemsChanged() override {
    rows_.clear();
    const QList<Item>& items = this->items();
    rows_.reserve(items.size());
    for (int i = int(items.size()) - 1; i >= 0; --i) rows_.insert(this->keyOf(items[i]), i);
  }

 private:
  int rowOf(const QString& key) const { return key.isEmpty() ? -1 : rows_.value(key, -1); }

  QHash<QString, int> rows_;  // key -> row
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
