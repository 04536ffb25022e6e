#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "stores/unreadable_value_backup.h"

namespace tolvane {

class AppSettings;
class TolvaneApiService;
class UserDefaults;

enum class DictionaryCategory { person, place, term, company, other };

inline constexpr std::array<DictionaryCategory, 5> allDictionaryCategories = {
    DictionaryCategory::person, DictionaryCategory::place, DictionaryCategory::term,
    DictionaryCategory::company, DictionaryCategory::other};

// "person", "place", "term", "company", "other".
QString rawValue(DictionaryCategory category);
std::optional<DictionaryCategory> dictionaryCategoryFromRawValue(const QString& raw);
// The label shown to the user and sent with rewrite requests ("人名", "公司·品牌", ...).
QString displayName(DictionaryCategory category);
// The name of the symbol the dictionary page shows for the category.
QString icon(DictionaryCategory category);

// A word of the personal dictionary.
//
// JSON form: {"id": UUID text (read in either case, written upper-case), "word", "category": raw
// value, "dateAdded": seconds since 2001-01-01 00:00:00 UTC}; all four members are required.
struct DictionaryEntry {
  QUuid id;
  QString word;
  DictionaryCategory category = DictionaryCategory::other;
  QDateTime dateAdded;

  nlohmann::json toJsonValue() const;
  static std::optional<DictionaryEntry> fromJsonValue(const nlohmann::json& value);

  // A compact JSON array of entries; absent when an entry cannot be written.
  static std::optional<QByteArray> encodeList(const QList<DictionaryEntry>& entries);
  // The whole list, or absent when any part of it does not read. Also reads the dictionary text
  // kept in the cloud settings.
  static std::optional<QList<DictionaryEntry>> decodeList(const QByteArray& json);

  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

// The personal dictionary: names and terms the cloud rewrite must respect. Lives on the main
// thread.
//
// Stored as JSON data in the settings suite, saved on every change; while the user is signed in
// every save also sends the whole list to the cloud settings.
class UserDictionary : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<DictionaryEntry> entries READ entries NOTIFY entriesChanged)

 public:
  static constexpr const char* storageKey = "userDictionary.entries";

  // The process-wide store, bound to the shared settings and cloud client and the settings suite.
  static UserDictionary& shared();

  // Without `defaults`, the settings suite (or the standard defaults when it cannot be opened).
  UserDictionary(AppSettings& settings, TolvaneApiService& api,
                 std::shared_ptr<UserDefaults> defaults = nullptr, QObject* parent = nullptr);
  ~UserDictionary() override;

  // In display order: words added here first, merged cloud words at the end.
  const QList<DictionaryEntry>& entries() const { return entries_; }

  // Adds the word, trimmed of blanks and tabs at both ends, at the front, as typed; an empty word
  // and a word already in the list (canonically equivalent words are equal) are ignored.
  void addEntry(const QString& word, DictionaryCategory category);
  // Removes every entry with the id, then saves (also when none matched).
  void removeEntry(const QUuid& id);
  // Stores the list; signed in, also uploads it.
  void saveEntries();
  void loadEntries();
  // Appends the cloud entries whose word is not in the list yet (canonically equivalent words are
  // equal), in the cloud's order, each word once; saves once when any was appended.
  void mergeCloudEntries(const QList<DictionaryEntry>& cloudEntries);
  // The same for the dictionary text of the cloud settings, read, merged and written for the save
  // off this thread (a cloud dictionary may hold 100 000 words). A text that does not read is
  // dropped without a trace; so is the merge when the session ends before it is applied. A
  // change of the list meanwhile is merged with, not overwritten.
  QCoro::Task<> mergeCloudText(QString json);
  // The list with the cloud entries whose word it lacks appended; absent when none is missing.
  static std::optional<QList<DictionaryEntry>> mergedWithCloud(
      const QList<DictionaryEntry>& entries, const QList<DictionaryEntry>& cloudEntries);
  // The words for a rewrite request: [{"word", "category": label}, ...]; null when empty. Built
  // once per change of the list and shared by every request until the next change.
  std::shared_ptr<const nlohmann::json> promptDictionaryPayload() const;

 signals:
  void entriesChanged();

 private:
  void setEntries(QList<DictionaryEntry> entries);
  // Stores the list, through the settings' writer: from `encoded`, its JSON text when already
  // made, else encoded by the writer. Signed in, uploads the list, encoded on a pool thread.
  void saveEncoded(std::optional<QByteArray> encoded);

  AppSettings& settings_;
  TolvaneApiService& api_;
  std::shared_ptr<UserDefaults> defaults_;
  QList<DictionaryEntry> entries_;
  // Counts the changes of entries_.
  quint64 revision_ = 0;
  mutable std::shared_ptr<const nlohmann::json> promptPayload_;  // null: not built since a change
  // The words of entries_ in their compared form, for the adds: made by the first add after
  // another change of the list, kept up to date by each add.
  std::optional<QSet<QString>> comparedWords_;
  UnreadableValueBackup backup_;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::DictionaryEntry)
