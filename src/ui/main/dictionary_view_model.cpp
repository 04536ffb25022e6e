#include "ui/main/dictionary_view_model.h"

#include "platform/text.h"

namespace tolvane::ui {

DictionaryViewModel::DictionaryViewModel(UserDictionary& dictionary, QObject* parent)
    : QObject(parent), dictionary_(dictionary) {
  connect(&dictionary_, &UserDictionary::entriesChanged, this,
          &DictionaryViewModel::filteredEntriesChanged);
}

void DictionaryViewModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  emit searchTextChanged();
  emit filteredEntriesChanged();
}

void DictionaryViewModel::setSelectedCategory(std::optional<DictionaryCategory> category) {
  if (category == selectedCategory_) return;
  selectedCategory_ = category;
  emit selectedCategoryChanged();
  emit filteredEntriesChanged();
}

void DictionaryViewModel::toggleCategory(DictionaryCategory category) {
  setSelectedCategory(selectedCategory_ == category ? std::nullopt
                                                    : std::optional<DictionaryCategory>(category));
}

void DictionaryViewModel::setNewWord(const QString& word) {
  if (word == newWord_) return;
  newWord_ = word;
  emit newWordChanged();
}

void DictionaryViewModel::setNewCategory(DictionaryCategory category) {
  if (category == newCategory_) return;
  newCategory_ = category;
  emit newCategoryChanged();
}

bool DictionaryViewModel::canAdd() const {
  return !trimmedOfHorizontalBlanks(newWord_).isEmpty();
}

QList<DictionaryEntry> DictionaryViewModel::filteredEntries() const {
  return filter(dictionary_.entries(), selectedCategory_, searchText_);
}

void DictionaryViewModel::addWord() {
  const QString word = trimmedOfHorizontalBlanks(newWord_);
  if (word.isEmpty()) return;
  dictionary_.addEntry(word, newCategory_);
  setNewWord(QString());
}

void DictionaryViewModel::deleteEntry(const QUuid& id) {
  dictionary_.removeEntry(id);
}

QList<DictionaryEntry> DictionaryViewModel::filter(const QList<DictionaryEntry>& entries,
                                                   std::optional<DictionaryCategory> category,
                                                   const QString& search) {
  QList<DictionaryEntry> result;
  for (const DictionaryEntry& entry : entries) {
    if (category && entry.category != *category) continue;
    if (!search.isEmpty() && !entry.word.contains(search, Qt::CaseInsensitive)) continue;
    result.append(entry);
  }
  return result;
}

}  // namespace tolvane::ui
