#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include "stores/user_dictionary.h"
#include "ui/main/entry_list.h"

namespace tolvane::ui {

// The words of the dictionary as rows, in the store's order: the word for display and the
// category's label as the row's second text.
class DictionaryListModel : public EntryListModel<DictionaryEntry> {
 public:
  explicit DictionaryListModel(UserDictionary& dictionary, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

// The view state of the personal-dictionary page: search text, category filter and the word
// being added. The words themselves stay in the store; the page follows every change of it.
class DictionaryViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString newWord READ newWord WRITE setNewWord NOTIFY newWordChanged)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY newWordChanged)

 public:
  explicit DictionaryViewModel(UserDictionary& dictionary, QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // None stands for "全部".
  std::optional<DictionaryCategory> selectedCategory() const { return selectedCategory_; }
  void setSelectedCategory(std::optional<DictionaryCategory> category);
  // The pill of a category: selects it, or returns to "全部" when it is already selected.
  void toggleCategory(DictionaryCategory category);
  QString newWord() const { return newWord_; }
  void setNewWord(const QString& word);
  DictionaryCategory newCategory() const { return newCategory_; }
  void setNewCategory(DictionaryCategory category);

  // Whether the add field holds more than blanks.
  bool canAdd() const;
  bool isStoreEmpty() const { return dictionary_.entries().isEmpty(); }
  // The rows the page lists: the words that pass the category filter and the search.
  QAbstractItemModel* rows() const { return rows_; }
  DictionaryListModel& entries() const { return *entries_; }

  // Adds the trimmed word with the chosen category and empties the field; blank input adds
  // nothing and stays in the field.
  void addWord();
  void deleteEntry(const QUuid& id);
  // The same for a row of `rows()`.
  void deleteRow(const QModelIndex& row);

  // Whether the entry is of `category` (any when none) and its word contains `search`, ignoring
  // letter case.
  static bool matches(const DictionaryEntry& entry, std::optional<DictionaryCategory> category,
                      const QString& search);
  // The entries that match, in the store's order.
  static QList<DictionaryEntry> filter(const QList<DictionaryEntry>& entries,
                                       std::optional<DictionaryCategory> category,
                                       const QString& search);

 signals:
  void searchTextChanged();
  void selectedCategoryChanged();
  void newWordChanged();
  void newCategoryChanged();

 private:
  UserDictionary& dictionary_;
  DictionaryListModel* entries_;
  EntryFilterModel* rows_;
  QString searchText_;
  std::optional<DictionaryCategory> selectedCategory_;
  QString newWord_;
  DictionaryCategory newCategory_ = DictionaryCategory::term;
};

}  // namespace tolvane::ui
