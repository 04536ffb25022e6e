/*
 * Tests the personal dictionary: each category's raw value, label and icon, the strict JSON form
 * of its entries, and the UserDictionary store that adds, removes and merges words, saves them
 * under storageKey and builds the prompt payload. The store tests work on the fixture's settings
 * suite, clearing storageKey where a case needs an empty start, and read back what was saved
 * through stored(). A fresh UserDictionary over the same suite stands for a restart, since it
 * loads whatever the last one saved.
 */
#include "stores/user_dictionary.h"

#include <QSignalSpy>
#include <QTimeZone>

#include "stores_fixture.h"
#include "support/log_capture.h"

using namespace tolvane;
using nlohmann::json;
using test::StoresTest;

namespace {

// Builds a cloud-style entry with a fresh id; its date is one day and 500 ms past the instant
// 978307200000 ms, which the stored form writes as dateAdded 86400.5, just as the 1250 ms case
// below is written as 1.25.
DictionaryEntry entry(const QString& word, DictionaryCategory category = DictionaryCategory::term) {
  return {QUuid::createUuid(), word, category,
          QDateTime::fromMSecsSinceEpoch(978307200000 + 86400500, QTimeZone::utc())};
}

// Keeps only the words, in list order, so tests can check order and content with one QStringList
// comparison.
QStringList words(const QList<DictionaryEntry>& entries) {
  QStringList result;
  for (const auto& e : entries) result << e.word;
  return result;
}

TEST(DictionaryCategoryTest, RawValuesLabelsAndIcons) {
  struct Case {
    DictionaryCategory category;
    const char *raw, *label, *icon;
  };
  const Case cases[] = {
      {DictionaryCategory::person, "person", "人名", "person.fill"},
      {DictionaryCategory::place, "place", "地名", "mappin"},
      {DictionaryCategory::term, "term", "术语", "wrench.and.screwdriver"},
      {DictionaryCategory::company, "company", "公司·品牌", "building.2"},
      {DictionaryCategory::other, "other", "其他", "tag"},
  };
  // Equal counts mean the loop covers every category in allDictionaryCategories and indexing it by
  // i stays in range.
  ASSERT_EQ(std::size(cases), allDictionaryCategories.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(allDictionaryCategories[i], c.category);
    EXPECT_EQ(rawValue(c.category), c.raw);
    EXPECT_EQ(displayName(c.category), QString::fromUtf8(c.label));
    EXPECT_EQ(icon(c.category), c.icon);
    EXPECT_EQ(dictionaryCategoryFromRawValue(c.raw), c.category);
  }
  // Pins the company label's separator to the middle dot U+00B7 itself.
  EXPECT_EQ(displayName(DictionaryCategory::company).at(2), QChar(0x00B7));
  // Raw values are matched case-sensitively, so a capitalised name is no category.
  EXPECT_EQ(dictionaryCategoryFromRawValue("Person"), std::nullopt);
}

TEST(DictionaryEntryTest, WritesTheStoredFormAndReadsItStrictly) {
  const DictionaryEntry e{QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"), "Tolvane",
                          DictionaryCategory::company,
                          QDateTime::fromMSecsSinceEpoch(978307200000 + 1250, QTimeZone::utc())};
  const auto encoded = DictionaryEntry::encodeList({e});
  ASSERT_TRUE(encoded);
  EXPECT_FALSE(encoded->contains(' ')) << "written compactly";
  const json good = json::parse(encoded->toStdString());
  // The id is written in upper case and the date as seconds: 1250 ms past 978307200000 gives 1.25.
  EXPECT_EQ(good, json::parse(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","word":"Tolvane",
                                   "category":"company","dateAdded":1.25}])"));
  EXPECT_EQ(DictionaryEntry::decodeList(*encoded), QList<DictionaryEntry>{e});

  struct Case {
    const char* member;
    json value;  // null: the member is left out
    bool reads;
  };
  const Case cases[] = {
      {"id", "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"id", "not-a-uuid", false},
      {"word", nullptr, false},
      {"word", json::array(), false},
      {"category", "brand", false},
      {"category", "Company", false},
      {"dateAdded", 0, true},
      {"dateAdded", "0", false},
  };
  for (const auto& c : cases) {
    // Each case alters only the first entry and appends an untouched copy, so a false result shows
    // that one bad entry makes decodeList reject the whole list rather than skip it.
    json list = good;
    if (c.value.is_null()) {
      list[0].erase(c.member);
    } else {
      list[0][c.member] = c.value;
    }
    list.push_back(good[0]);
    EXPECT_EQ(DictionaryEntry::decodeList(QByteArray::fromStdString(list.dump())).has_value(),
              c.reads)
        << c.member << " = " << c.value.dump();
  }
}

class UserDictionaryTest : public StoresTest {
 protected:
  // Built on the fixture's settings and api, so each call loads whatever storageKey holds at that
  // moment.
  std::unique_ptr<UserDictionary> makeDictionary() {
    return std::make_unique<UserDictionary>(settings, api);
  }
  // Gives nullopt both when nothing is stored and when the stored bytes fail to decode.
  std::optional<QList<DictionaryEntry>> stored() {
    const auto data = suite()->data(UserDictionary::storageKey);
    return data ? DictionaryEntry::decodeList(*data) : std::nullopt;
  }
};

TEST_F(UserDictionaryTest, AddedWordsAreTrimmedOfBlanksOnly) {
  // Only blanks at the ends are trimmed, including ideographic, no-break and em spaces; a trailing
  // newline and inner spaces stay, and an all-blank or empty word adds nothing.
  const std::pair<QString, std::optional<QString>> cases[] = {
      {"\tTolvane ", "Tolvane"},
      {QString::fromUtf8("\u3000\u00A0张三\u2003"), "张三"},  // ideographic, no-break, em spaces
      {"word\n", "word\n"},
      {"  inner  space ", "inner  space"},
      {" \t \u3000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, kept] : cases) {
    SCOPED_TRACE(input.toStdString());
    // Cleared each round so every case starts from an empty dictionary and the nothing-saved check
    // sees only this case.
    suite()->remove(UserDictionary::storageKey);
    auto dictionary = makeDictionary();
    dictionary->addEntry(input, DictionaryCategory::person);
    if (!kept) {
      EXPECT_TRUE(dictionary->entries().isEmpty());
      EXPECT_FALSE(suite()->contains(UserDictionary::storageKey)) << "nothing saved";
      continue;
    }
    ASSERT_EQ(dictionary->entries().size(), 1);
    EXPECT_EQ(dictionary->entries()[0].word, *kept);
    EXPECT_EQ(dictionary->entries()[0].category, DictionaryCategory::person);
    EXPECT_EQ(stored(), dictionary->entries());
  }
}

TEST_F(UserDictionaryTest, AddingAndRemovingWordsIsStoredAndSurvivesARestart) {
  auto dictionary = makeDictionary();
  QSignalSpy changed(dictionary.get(), &UserDictionary::entriesChanged);
  dictionary->addEntry("Qt", DictionaryCategory::term);
  dictionary->addEntry("Tolvane", DictionaryCategory::company);
  dictionary->addEntry("北京", DictionaryCategory::place);
  // Each add emits entriesChanged once; the list is newest first, so the last add sits at index 0.
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(words(dictionary->entries()), (QStringList{"北京", "Tolvane", "Qt"}));
  EXPECT_EQ(dictionary->entries()[1].category, DictionaryCategory::company) << "newest first";
  EXPECT_NE(dictionary->entries()[1].id, dictionary->entries()[2].id);

  dictionary->removeEntry(dictionary->entries()[1].id);
  EXPECT_EQ(words(dictionary->entries()), (QStringList{"北京", "Qt"}));
  // A second dictionary loaded from storage stands for a restart and must see the same list.
  EXPECT_EQ(makeDictionary()->entries(), dictionary->entries());

  // Storage is cleared first so the check proves that removing an id that matches nothing still
  // writes the list.
  suite()->remove(UserDictionary::storageKey);
  dictionary->removeEntry(QUuid::createUuid());
  EXPECT_EQ(stored(), dictionary->entries()) << "an unknown id still saves";
}

TEST_F(UserDictionaryTest, MergeAppendsOnlyCloudWordsMissingLocally) {
  auto dictionary = makeDictionary();
  dictionary->addEntry("A", DictionaryCategory::person);
  // The cloud list holds "a" (differs only in case), "A" (already local) and "B" twice; the merge
  // appends, in cloud order, only the first of each word not yet present, giving A, a, B.
  const QList<DictionaryEntry> cloud = {entry("a"), entry("A"), entry("B"), entry("B")};
  dictionary->mergeCloudEntries(cloud);
  EXPECT_EQ(words(dictionary->entries()), (QStringList{"A", "a", "B"}));
  EXPECT_EQ(dictionary->entries()[1], cloud[0]) << "merged entries are kept whole";
  EXPECT_EQ(dictionary->entries()[2], cloud[2]);
  EXPECT_EQ(stored(), dictionary->entries());

  // Nothing new, with canonically equivalent spellings: nothing saved.
  dictionary->addEntry(QString::fromUtf8("caf\u00E9"), DictionaryCategory::place);
  // After the local add the list is café, A, a, B; clearing storage lets the checks below show
  // that merging only known words, or none, saves nothing and emits no signal.
  suite()->remove(UserDictionary::storageKey);
  QSignalSpy changed(dictionary.get(), &UserDictionary::entriesChanged);
  dictionary->mergeCloudEntries({entry(QString::fromUtf8("cafe\u0301")), entry("B")});
  dictionary->mergeCloudEntries({});
  EXPECT_EQ(dictionary->entries().size(), 4);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(suite()->contains(UserDictionary::storageKey));

  // Merged words are compared as given: " A" is not trimmed to match "A" and "b" differs from "B",
  // so both are appended after the four existing entries.
  dictionary->mergeCloudEntries({entry(" A"), entry("b")});
  EXPECT_EQ(words(dictionary->entries()).mid(4), (QStringList{" A", "b"}))
      << "no trimming, case-sensitive";
}

// Spellings that differ only in their Unicode normalisation are one word, whether added here or
// merged from the cloud; the list keeps the text as it was first typed.
TEST_F(UserDictionaryTest, CanonicallyEquivalentSpellingsAreOneWord) {
  // Each pair is two normalisations of one word, tried in both orders; whichever spelling comes
  // first is the one kept.
  const std::pair<QString, QString> spellings[] = {
      {QString::fromUtf8("caf\u00E9"), QString::fromUtf8("cafe\u0301")},
      {QString::fromUtf8("cafe\u0301"), QString::fromUtf8("caf\u00E9")},
      {QString::fromUtf8("\u212B"), QString::fromUtf8("\u00C5")},  // angstrom sign, Å
      {QString::fromUtf8("\u00C5ngstr\u00F6m"), QString::fromUtf8("A\u030Angstro\u0308m")},
  };
  for (const auto& [first, second] : spellings) {
    SCOPED_TRACE(first.toStdString());
    suite()->remove(UserDictionary::storageKey);
    auto dictionary = makeDictionary();
    dictionary->addEntry(first, DictionaryCategory::term);
    dictionary->addEntry(second, DictionaryCategory::place);
    EXPECT_EQ(words(dictionary->entries()), QStringList{first}) << "a local add";
    EXPECT_EQ(dictionary->entries()[0].category, DictionaryCategory::term);

    // Removing the entry first empties the list, so the merge alone must fold the second spelling
    // into the first.
    dictionary->removeEntry(dictionary->entries()[0].id);
    dictionary->mergeCloudEntries({entry(first), entry(second), entry("x")});
    EXPECT_EQ(words(dictionary->entries()), (QStringList{first, "x"})) << "the cloud merge";
    EXPECT_EQ(stored(), dictionary->entries());
  }
}

TEST_F(UserDictionaryTest, PromptPayloadIsBuiltOncePerChange) {
  auto dictionary = makeDictionary();
  // An empty dictionary gives no payload at all, not an empty array.
  EXPECT_EQ(dictionary->promptDictionaryPayload(), nullptr);
  dictionary->addEntry("Orvik", DictionaryCategory::company);
  dictionary->addEntry("张三", DictionaryCategory::person);
  const auto payload = dictionary->promptDictionaryPayload();
  ASSERT_NE(payload, nullptr);
  // Payload items carry the word and the category's display label rather than its raw value,
  // newest first.
  EXPECT_EQ(*payload, json::parse(R"([{"word":"张三","category":"人名"},
                                      {"word":"Orvik","category":"公司·品牌"}])"));
  EXPECT_EQ(dictionary->promptDictionaryPayload(), payload) << "the same payload until a change";

  // Every kind of change gives the next request the new list; a payload already handed out stays.
  dictionary->removeEntry(dictionary->entries()[0].id);
  EXPECT_EQ(*dictionary->promptDictionaryPayload(),
            json::parse(R"([{"word":"Orvik","category":"公司·品牌"}])"));
  dictionary->mergeCloudEntries({entry("云端")});
  EXPECT_EQ(dictionary->promptDictionaryPayload()->size(), 2u);
  // Storage is replaced by an empty list and reloaded, a third kind of change; an empty list again
  // gives a null payload.
  suite()->setData(UserDictionary::storageKey, "[]");
  dictionary->loadEntries();
  EXPECT_EQ(dictionary->promptDictionaryPayload(), nullptr);
  // The payload taken before the changes still holds its two entries, so later changes build a new
  // payload instead of altering a handed-out one.
  EXPECT_EQ(payload->size(), 2u);
}

TEST_F(UserDictionaryTest, UnreadableDataIsSetAsideBeforeTheFirstSave) {
  // Two unreadable stored values: encoded data with an unknown category, and a JSON object that is
  // not encoded data at all.
  const json cases[] = {
      UserDefaults::encodeData(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","word":"x",
                                    "category":"brand","dateAdded":0}])"),
      json{{"word", "not data"}},
  };
  for (const json& value : cases) {
    SCOPED_TRACE(value.dump());
    suite()->setValue(UserDictionary::storageKey, value);
    // Cleared each round so the backup checked below can only come from this case.
    suite()->remove("userDictionary.entries.unreadable");
    test::LogCapture log;

    auto dictionary = makeDictionary();
    EXPECT_TRUE(dictionary->entries().isEmpty());
    // Loading leaves unreadable data in place; it is copied aside only when a save would overwrite
    // it.
    EXPECT_EQ(suite()->value(UserDictionary::storageKey), value) << "loading changes nothing";
    dictionary->addEntry("word", DictionaryCategory::other);
    dictionary->addEntry("another", DictionaryCategory::other);
    // The backup still equals the original value after two saves, and the log has one line, so the
    // copy is made only before the first save.
    EXPECT_EQ(suite()->value("userDictionary.entries.unreadable"), value);
    EXPECT_EQ(stored()->size(), 2);
    EXPECT_EQ(log.lines(), QStringList{"[Tolvane] ⚠️ "
                                       "已保存的个人词典无法读取，保存前已将原数据备份到 "
                                       "userDictionary.entries.unreadable"});
  }
  // After the loop storageKey holds the readable two-entry list, so a new dictionary saving over
  // it must leave no backup.
  suite()->remove("userDictionary.entries.unreadable");
  makeDictionary()->addEntry("again", DictionaryCategory::other);
  EXPECT_FALSE(suite()->contains("userDictionary.entries.unreadable")) << "readable data is kept";
}

}  // namespace
