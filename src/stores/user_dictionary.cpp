#include "stores/user_dictionary.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

#include <qcoro/qcorotask.h>

#include "cloud/tolvane_api_service.h"
#include "platform/background_work.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "stores/store_codec.h"

namespace tolvane {
namespace {

struct CategoryInfo {
  DictionaryCategory category;
  const char* raw;
  const char* displayName;
  const char* icon;
};

constexpr CategoryInfo kCategories[] = {
    {DictionaryCategory::person, "person", "人名", "person.fill"},
    {DictionaryCategory::place, "place", "地名", "mappin"},
    {DictionaryCategory::term, "term", "术语", "wrench.and.screwdriver"},
    {DictionaryCategory::company, "company", "公司·品牌", "building.2"},
    {DictionaryCategory::other, "other", "其他", "tag"},
};

const CategoryInfo& info(DictionaryCategory category) {
  return kCategories[static_cast<int>(category)];
}

const QString kBackupKey = QStringLiteral("userDictionary.entries.unreadable");

// The form in which words are compared: canonically equivalent spellings ("é" as one character
// or as "e" and a combining accent; the angstrom sign and "Å") are one word. Only compared, never
// stored: the list keeps the text as it was typed.
QString comparedForm(const QString& word) {
  return word.normalized(QString::NormalizationForm_C);
}

// Sends the list as it is now to the cloud settings, its text written off this thread (a large
// dictionary takes many milliseconds to encode); runs on after the caller returns. Dropped when
// the client goes or the session ends meanwhile.
QCoro::Task<> uploadDictionary(TolvaneApiService& api, QList<DictionaryEntry> entries) {
  QPointer<TolvaneApiService> client(&api);
  const quint64 session = api.settings().sessionSerial();
  // Made before it is awaited: GCC 12 mishandles temporaries in an awaited call.
  auto encoding =
      inBackground([entries = std::move(entries)] { return DictionaryEntry::encodeList(entries); });
  std::optional<QByteArray> text = co_await std::move(encoding);
  if (!text || !client || client->settings().sessionSerial() != session) co_return;
  co_await client->updateCloudDictionary(*std::exchange(text, std::nullopt));
}

}  // namespace

QString rawValue(DictionaryCategory category) {
  return QString::fromUtf8(info(category).raw);
}

std::optional<DictionaryCategory> dictionaryCategoryFromRawValue(const QString& raw) {
  for (const auto& c : kCategories) {
    if (raw == QLatin1String(c.raw)) return c.category;
  }
  return std::nullopt;
}

QString displayName(DictionaryCategory category) {
  return QString::fromUtf8(info(category).displayName);
}

QString icon(DictionaryCategory category) {
  return QString::fromUtf8(info(category).icon);
}

// --- DictionaryEntry -------------------------------------------------------------------------

nlohmann::json DictionaryEntry::toJsonValue() const {
  return {{"id", StoreCodec::uuidText(id).toStdString()},
          {"word", word.toStdString()},
          {"category", rawValue(category).toStdString()},
          {"dateAdded", StoreCodec::secondsSinceReferenceDate(dateAdded)}};
}

std::optional<DictionaryEntry> DictionaryEntry::fromJsonValue(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = StoreCodec::uuidMember(value, "id");
  auto word = StoreCodec::stringMember(value, "word");
  const auto raw = StoreCodec::stringMember(value, "category");
  const auto category = raw ? dictionaryCategoryFromRawValue(*raw) : std::nullopt;
  auto dateAdded = StoreCodec::dateMember(value, "dateAdded");
  if (!id || !word || !category || !dateAdded) return std::nullopt;
  return DictionaryEntry{*id, std::move(*word), *category, std::move(*dateAdded)};
}

std::optional<QByteArray> DictionaryEntry::encodeList(const QList<DictionaryEntry>& entries) {
  return StoreCodec::encodeList(entries);
}

std::optional<QList<DictionaryEntry>> DictionaryEntry::decodeList(const QByteArray& json) {
  return StoreCodec::decodeList<DictionaryEntry>(json);
}

// --- UserDictionary --------------------------------------------------------------------------

UserDictionary& UserDictionary::shared() {
  static UserDictionary* dictionary =  // lives until the process ends
      new UserDictionary(AppSettings::shared(), TolvaneApiService::shared());
  return *dictionary;
}

UserDictionary::UserDictionary(AppSettings& settings, TolvaneApiService& api,
                               std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      settings_(settings),
      api_(api),
      defaults_(std::move(defaults)),
      backup_(QString::fromLatin1(storageKey), kBackupKey, QStringLiteral("个人词典")) {
  if (!defaults_) defaults_ = UserDefaults::suite(QString::fromLatin1(AppSettings::suiteName));
  if (!defaults_) defaults_ = UserDefaults::standard();
  loadEntries();
}

UserDictionary::~UserDictionary() = default;

void UserDictionary::setEntries(QList<DictionaryEntry> entries) {
  entries_ = std::move(entries);
  ++revision_;
  promptPayload_.reset();
  comparedWords_.reset();
  emit entriesChanged();
}

void UserDictionary::loadEntries() {
  const QString key = QString::fromLatin1(storageKey);
  std::optional<QList<DictionaryEntry>> entries;
  if (const auto data = defaults_->data(key)) entries = DictionaryEntry::decodeList(*data);
  backup_.noteLoaded(!entries && defaults_->contains(key));
  if (entries) setEntries(std::move(*entries));
}

void UserDictionary::addEntry(const QString& word, DictionaryCategory category) {
  const QString trimmed = trimmedOfHorizontalBlanks(word);
  if (trimmed.isEmpty()) return;
  const QString key = comparedForm(trimmed);
  if (!comparedWords_) {
    QSet<QString> words;
    words.reserve(entries_.size());
    for (const auto& entry : entries_) words.insert(comparedForm(entry.word));
    comparedWords_ = std::move(words);
  }
  if (comparedWords_->contains(key)) return;
  QSet<QString> words = std::move(*comparedWords_);
  words.insert(key);
  QList<DictionaryEntry> entries = entries_;
  entries.prepend({QUuid::createUuid(), trimmed, category, QDateTime::currentDateTimeUtc()});
  const quint64 revision = revision_;
  setEntries(std::move(entries));
  // Still the list's words, unless an observer of the change changed the list again.
  if (revision_ == revision + 1) comparedWords_ = std::move(words);
  saveEntries();
}

void UserDictionary::removeEntry(const QUuid& id) {
  QList<DictionaryEntry> entries = entries_;
  entries.removeIf([&id](const DictionaryEntry& entry) { return entry.id == id; });
  setEntries(std::move(entries));
  saveEntries();
}

void UserDictionary::saveEntries() {
  // The list is encoded by the writer of the settings for the file and, signed in, on a pool
  // thread for the upload: a large dictionary costs the main thread nothing per change.
  saveEncoded(std::nullopt);
}

void UserDictionary::saveEncoded(std::optional<QByteArray> encoded) {
  UserDefaults::Entries save;
  backup_.beforeSave(*defaults_, save);
  // The file's form is made by the settings' writer from the text already encoded, else from the
  // list as it is now.
  defaults_->setValues(save, {{QString::fromLatin1(storageKey),
                               [encoded = std::move(encoded),
                                entries = entries_]() mutable -> std::optional<nlohmann::json> {
                                 if (!encoded) encoded = DictionaryEntry::encodeList(entries);
                                 if (!encoded) return std::nullopt;
                                 return UserDefaults::encodeData(*encoded);
                               }}});
  if (settings_.isLoggedIn()) uploadDictionary(api_, entries_);
}

std::optional<QList<DictionaryEntry>> UserDictionary::mergedWithCloud(
    const QList<DictionaryEntry>& entries, const QList<DictionaryEntry>& cloudEntries) {
  QSet<QString> words;
  words.reserve(entries.size() + cloudEntries.size());
  for (const auto& entry : entries) words.insert(comparedForm(entry.word));

  QList<DictionaryEntry> merged = entries;
  for (const auto& entry : cloudEntries) {
    const QString key = comparedForm(entry.word);
    if (words.contains(key)) continue;
    words.insert(key);
    merged.append(entry);
  }
  if (merged.size() == entries.size()) return std::nullopt;
  return merged;
}

void UserDictionary::mergeCloudEntries(const QList<DictionaryEntry>& cloudEntries) {
  auto merged = mergedWithCloud(entries_, cloudEntries);
  if (!merged) return;
  setEntries(std::move(*merged));
  saveEntries();
}

QCoro::Task<> UserDictionary::mergeCloudText(QString json) {
  QPointer<UserDictionary> self(this);
  AppSettings& settings = settings_;
  const quint64 session = settings.sessionSerial();
  // Each background step is made before it is awaited: GCC 12 mishandles temporaries in an
  // awaited call.
  auto decoding = inBackground([json = std::move(json)]() mutable {
    const QByteArray bytes = json.toUtf8();
    json = QString();  // not kept while the list is read
    return DictionaryEntry::decodeList(bytes);
  });
  std::optional<QList<DictionaryEntry>> cloud = co_await std::move(decoding);
  if (!cloud) co_return;

  // The merged list, and its text for the save.
  struct Merge {
    std::optional<QList<DictionaryEntry>> entries;
    std::optional<QByteArray> json;
  };
  for (;;) {
    if (!self || settings.sessionSerial() != session) co_return;
    const quint64 revision = revision_;
    auto merging = inBackground([entries = entries_, cloud = *cloud] {
      Merge merge;
      merge.entries = mergedWithCloud(entries, cloud);
      if (merge.entries) merge.json = DictionaryEntry::encodeList(*merge.entries);
      return merge;
    });
    Merge merge = co_await std::move(merging);
    if (!self || settings.sessionSerial() != session) co_return;
    if (revision_ != revision) continue;  // changed meanwhile: merged again with what it is now
    if (!merge.entries) co_return;
    cloud.reset();  // the merged list holds what it needs of it
    setEntries(std::move(*merge.entries));
    saveEncoded(std::move(merge.json));
    co_return;
  }
}

std::shared_ptr<const nlohmann::json> UserDictionary::promptDictionaryPayload() const {
  if (entries_.isEmpty()) return nullptr;
  if (!promptPayload_) {
    auto payload = std::make_shared<nlohmann::json>(nlohmann::json::array());
    payload->get_ref<nlohmann::json::array_t&>().reserve(size_t(entries_.size()));
    for (const auto& entry : entries_) {
      payload->push_back({{"word", entry.word.toStdString()},
                          {"category", displayName(entry.category).toStdString()}});
    }
    promptPayload_ = std::move(payload);
  }
  return promptPayload_;
}

}  // namespace tolvane
