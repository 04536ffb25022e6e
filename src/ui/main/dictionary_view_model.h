#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include "stores/user_dictionary.h"

namespace tolvane::ui {

// The view state of the personal-dictionary page: search text, category filter and the word
// being added. The words themselves stay in the store; the page follows every change of it.
class DictionaryViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QString newWord READ newWord WRITE setNewWord NOTIFY newWordChanged)
  Q_PROPERTY(bool canAdd READ canAdd NOTIFY newWordChanged)
  Q_PROPERTY(bool isStoreEmpty READ isStoreEmpty NOTIFY filteredEntriesChanged)
  Q_PROPERTY(
      QList<DictionaryEntry> filteredEntries READ filteredEntries NOTIFY filteredEntriesChanged)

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
  QList<DictionaryEntry> filteredEntries() const;

  // Adds the trimmed word with the chosen category and empties the field; blank input adds
  // nothing and stays in the field.
  void addWord();
  void deleteEntry(const QUuid& id);

  // The entries of `category` (all when none) whose word contains `search`, ignoring letter
  // case, in the store's order.
  static QList<DictionaryEntry> filter(const QList<DictionaryEntry>& entries,
                                       std::optional<DictionaryCategory> category,
                                       const QString& search);

 signals:
  void searchTextChanged();
  void selectedCategoryChanged();
  void newWordChanged();
  void newCategoryChanged();
  void filteredEntriesChanged();

 private:
  UserDictionary& dictionary_;
  QString searchText_;
  std::optional<DictionaryCategory> selectedCategory_;
  QString newWord_;
  DictionaryCategory newCategory_ = DictionaryCategory::term;
};

}  // namespace tolvane::ui
