/*
 * Exposes the user dictionary to the page in two layers. DictionaryListModel lists every entry of
 * the store and follows its entriesChanged signal. An EntryFilterModel over it keeps the rows that
 * matches accepts for the current category and search text. DictionaryViewModel owns both and
 * holds the page's search, filter and new-word state. It refilters when a filter input changes and
 * writes additions and deletions straight to the store, whose change then reaches the list model.
 */
#include "ui/main/dictionary_view_model.h"

#include "platform/text.h"

namespace tolvane::ui {

// The lambda reads the store's list afresh on each call, so the model always sees the current
// entries.
DictionaryListModel::DictionaryListModel(UserDictionary& dictionary, QObject* parent)
    : EntryListModel<DictionaryEntry>(
          [&dictionary]() -> const QList<DictionaryEntry>& { return dictionary.entries(); },
          parent) {
  connect(&dictionary, &UserDictionary::entriesChanged, this, [this] { storeChanged(); });
}

QVariant DictionaryListModel::data(const QModelIndex& index, int role) const {
  // Rows past the end answer no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DictionaryEntry& row = entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.word;
    case Qt::AccessibleTextRole:
      // Screen readers hear the word followed by its category, for example "Tolvane, 术语".
      return row.word + QStringLiteral(", ") + displayName(row.category);
    case EntryIdRole:
      return row.id;
    case EntryDetailRole:
      return displayName(row.category);
    default:
      return {};
  }
}

DictionaryViewModel::DictionaryViewModel(UserDictionary& dictionary, QObject* parent)
    : QObject(parent),
      dictionary_(dictionary),
      entries_(new DictionaryListModel(dictionary, this)),
      rows_(new EntryFilterModel(this)) {
  rows_->setSourceModel(entries_);
  // The test reads searchText_ and selectedCategory_ at call time, so each setter must refilter
  // after changing them.
  rows_->setTest(
      [this](int row) { return matches(entries_->entry(row), selectedCategory_, searchText_); });
}

void DictionaryViewModel::setSearchText(const QString& text) {
  // Equal input changes nothing and emits no signal, so the view's write-back through refresh does
  // not loop.
  if (text == searchText_) return;
  searchText_ = text;
  rows_->refilter();
  emit searchTextChanged();
}

void DictionaryViewModel::setSelectedCategory(std::optional<DictionaryCategory> category) {
  if (category == selectedCategory_) return;
  selectedCategory_ = category;
  rows_->refilter();
  emit selectedCategoryChanged();
}

void DictionaryViewModel::toggleCategory(DictionaryCategory category) {
  // Selecting the already selected category returns to no filter.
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

void DictionaryViewModel::addWord() {
  const QString word = trimmedOfHorizontalBlanks(newWord_);
  // Input of blanks only is left untouched in the field.
  if (word.isEmpty()) return;
  dictionary_.addEntry(word, newCategory_);
  // Emptying the field emits newWordChanged, so the view clears its field and greys the add
  // button.
  setNewWord(QString());
}

void DictionaryViewModel::deleteEntry(const QUuid& id) {
  dictionary_.removeEntry(id);
}

void DictionaryViewModel::deleteRow(const QModelIndex& row) {
  // The row index belongs to the filter model; mapping it to the store's row finds the entry's id.
  // An index the filter no longer knows maps to invalid and deletes nothing.
  const QModelIndex source = rows_->mapToSource(row);
  if (source.isValid()) deleteEntry(entries_->entry(source.row()).id);
}

bool DictionaryViewModel::matches(const DictionaryEntry& entry,
                                  std::optional<DictionaryCategory> category,
                                  const QString& search) {
  if (category && entry.category != *category) return false;
  // An empty search matches every word, so with no category every entry passes.
  return search.isEmpty() || entry.word.contains(search, Qt::CaseInsensitive);
}

QList<DictionaryEntry> DictionaryViewModel::filter(const QList<DictionaryEntry>& entries,
                                                   std::optional<DictionaryCategory> category,
                                                   const QString& search) {
  QList<DictionaryEntry> result;
  for (const DictionaryEntry& entry : entries) {
    if (matches(entry, category, search)) result.append(entry);
  }
  return result;
}

}  // namespace tolvane::ui
