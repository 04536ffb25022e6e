#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

#include "stores/user_dictionary.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace tolvane::ui {

class DictionaryViewModel;
class EntryListView;
class SearchBand;

// A category filter chip: a capsule with an optional symbol and a title.
class CategoryPill : public QAbstractButton {
 public:
  CategoryPill(const QString& title, const std::optional<QString>& icon, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> icon_;
  bool selected_ = false;
};

// The personal-dictionary page: search, category filter, the words and the add band.
class DictionaryView : public QWidget {
  Q_OBJECT

 public:
  explicit DictionaryView(UserDictionary& dictionary, QWidget* parent = nullptr);
  DictionaryViewModel& model() const { return *model_; }
  EntryListView& list() const { return *list_; }

 private:
  QWidget* buildCategoryBar();
  QWidget* buildContent();
  QWidget* buildAddBand();
  // The controls, from the view state.
  void refresh();
  // The list or the empty state, from the number of rows.
  void refreshContent();

  DictionaryViewModel* model_;
  SearchBand* search_;
  QList<std::pair<std::optional<DictionaryCategory>, CategoryPill*>> pills_;
  QStackedWidget* content_;
  EntryListView* list_;
  QLabel* emptyMessage_;
  QComboBox* categoryPicker_;
  QLineEdit* newWord_;
  QToolButton* addButton_;
};

}  // namespace tolvane::ui
