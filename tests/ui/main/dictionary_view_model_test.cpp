/*
 * Tests the dictionary page's view model. It covers the static filter that combines a category
 * with a search text, adding a typed word to the store, deleting one of two rows that hold the
 * same word, and the listed rows following store changes while a category filter is toggled on and
 * off.
 */
#include "ui/main/dictionary_view_model.h"

#include <QAbstractItemModel>
#include <QCoreApplication>

#include "ui_main_fixture.h"

using namespace tolvane;
using namespace tolvane::ui;

namespace {

DictionaryEntry word(const char* text, DictionaryCategory category) {
  // Each entry gets a fresh id and the current time, so entries with the same text remain separate
  // entries.
  return {QUuid::createUuid(), QString::fromUtf8(text), category, QDateTime::currentDateTimeUtc()};
}

// The words the page lists, once it has followed the store.
QStringList rowWords(const QAbstractItemModel& rows) {
  // The rows catch up with the store on a later turn, so pending events run before the rows are
  // read.
  QCoreApplication::processEvents();
  QStringList result;
  for (int row = 0; row < rows.rowCount(); ++row) result << rows.index(row, 0).data().toString();
  return result;
}

QStringList words(const QList<DictionaryEntry>& entries) {
  QStringList result;
  for (const auto& entry : entries) result << entry.word;
  return result;
}

TEST(DictionaryFilterTest, CategoryAndSearchTextCombine) {
  using C = DictionaryCategory;
  const QList<DictionaryEntry> entries = {
      word("Alice", C::person), word("北京", C::place),     word("ALICE Corp", C::company),
      word("café", C::term),    word("New York", C::place), word("alice", C::person),
  };
  struct Case {
    std::optional<C> category;
    const char* search;
    QStringList expected;
  };
  const Case cases[] = {
      {std::nullopt, "", {"Alice", "北京", "ALICE Corp", "café", "New York", "alice"}},
      {C::person, "", {"Alice", "alice"}},
      {C::other, "", {}},
      {std::nullopt, "alice", {"Alice", "ALICE Corp", "alice"}},
      {std::nullopt, "ALI", {"Alice", "ALICE Corp", "alice"}},
      {C::company, "alice", {"ALICE Corp"}},
      {C::place, "北", {"北京"}},
      {C::term, "北", {}},
      {std::nullopt, "cafe", {}},  // accents count
      {std::nullopt, "CAFÉ", {"café"}},
      {std::nullopt, " ", {"ALICE Corp", "New York"}},  // the search text is not trimmed
      {std::nullopt, "人名", {}},                       // labels are not searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(words(DictionaryViewModel::filter(entries, c.category, QString::fromUtf8(c.search))),
              c.expected);
  }
}

class DictionaryViewModelTest : public test::UiMainTest {
 protected:
  DictionaryViewModel model{dictionary};
};

TEST_F(DictionaryViewModelTest, AddingTrimsBlanksButKeepsLineBreaksAndTheCategory) {
  model.setNewCategory(DictionaryCategory::person);
  struct Case {
    const char* typed;
    const char* stored;  // nullptr: nothing is added and the field keeps the text
  };
  const Case cases[] = {
      {" \t张三\u3000", "张三"},
      {"\u00a0Tolvane\u2003 ", "Tolvane"},
      {"\nline\n ", "\nline\n"},
      {" \t\u3000\u00a0", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString typed = QString::fromUtf8(c.typed);
    const qsizetype before = dictionary.entries().size();
    model.setNewWord(typed);
    // canAdd() already reflects the trimmed text, so blank-only input is refused before addWord
    // runs.
    EXPECT_EQ(model.canAdd(), c.stored != nullptr);
    model.addWord();
    if (c.stored) {
      ASSERT_EQ(dictionary.entries().size(), before + 1);
      // A new word is stored at the front of the list.
      EXPECT_EQ(dictionary.entries().front().word, QString::fromUtf8(c.stored));
      EXPECT_EQ(dictionary.entries().front().category, DictionaryCategory::person);
      EXPECT_EQ(model.newWord(), QString());
    } else {
      EXPECT_EQ(dictionary.entries().size(), before);
      EXPECT_EQ(model.newWord(), typed);
    }
  }
  EXPECT_EQ(model.newCategory(), DictionaryCategory::person) << "the picker keeps its choice";
}

TEST_F(DictionaryViewModelTest, DeletingOneOfTwoEqualWordsRemovesOnlyThatRow) {
  model.setNewWord("重复");
  model.addWord();
  model.setNewWord("重复");
  model.addWord();
  ASSERT_EQ(rowWords(*model.rows()), QStringList{"重复"}) << "a listed word is added once";
  // A list stored before words were kept once may still hold a word twice.
  const auto stored = DictionaryEntry::encodeList(
      {word("重复", DictionaryCategory::term), word("重复", DictionaryCategory::term)});
  ASSERT_TRUE(stored);
  // The duplicate list is written straight into the stored settings and reloaded, bypassing the
  // add path that would refuse the second copy.
  UserDefaults::suite(AppSettings::suiteName)
      ->setValues(
          {{QString::fromLatin1(UserDictionary::storageKey), UserDefaults::encodeData(*stored)}});
  dictionary.loadEntries();
  ASSERT_EQ(rowWords(*model.rows()), (QStringList{"重复", "重复"}));
  // Keeping row 0's id shows that deleting row 1 removed that very entry, not the first match by
  // text.
  const QUuid first = model.rows()->index(0, 0).data(EntryIdRole).toUuid();
  model.deleteRow(model.rows()->index(1, 0));
  ASSERT_EQ(dictionary.entries().size(), 1);
  EXPECT_EQ(dictionary.entries().front().id, first);
}

TEST_F(DictionaryViewModelTest, FollowsTheStoreAndTogglesTheFilter) {
  EXPECT_TRUE(model.isStoreEmpty());
  // A cloud merge changes the store without the model's own add, and the rows still pick it up.
  dictionary.mergeCloudEntries({word("云端", DictionaryCategory::company)});
  EXPECT_EQ(rowWords(*model.rows()), QStringList{"云端"});

  model.toggleCategory(DictionaryCategory::term);
  EXPECT_TRUE(rowWords(*model.rows()).isEmpty());
  // The store counts as non-empty even while the filter shows no rows.
  EXPECT_FALSE(model.isStoreEmpty());
  model.setNewWord("过滤外");  // added while the filter excludes it: stored, not listed
  model.setNewCategory(DictionaryCategory::place);
  model.addWord();
  EXPECT_EQ(dictionary.entries().size(), 2);
  EXPECT_TRUE(rowWords(*model.rows()).isEmpty());
  model.toggleCategory(DictionaryCategory::term);
  EXPECT_EQ(model.selectedCategory(), std::nullopt) << "the same pill twice shows everything";
  // Newest first: the word added second is at the top.
  EXPECT_EQ(rowWords(*model.rows()), (QStringList{"过滤外", "云端"}));
}

}  // namespace
