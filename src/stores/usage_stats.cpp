/*
 * Keeps the dictation totals and a capped history, newest first, in user defaults, and reports
 * each dictation to the cloud service when logged in. Construction loads the stored values and
 * then subscribes to notifications. A start notification stamps the time, and a commit turns the
 * elapsed time and text into a recorded dictation; idle clears the stamp. Each recording updates
 * the totals and the history, saves them in one write, and then starts an upload. The shared start
 * time links the observers, and an unreadable stored history is backed up before the first save.
 */
#include "stores/usage_stats.h"

#include <QTextBoundaryFinder>

#include <qcoro/qcorotask.h>

#include "cloud/tolvane_api_service.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"

namespace tolvane {
namespace {

namespace Keys {
const QString totalDuration = QStringLiteral("stats.totalDuration");
const QString totalCharacters = QStringLiteral("stats.totalCharacters");
const QString history = QStringLiteral("stats.history");
// The key that receives a copy of an unreadable history before it is overwritten.
const QString historyBackup = QStringLiteral("stats.history.unreadable");
}  // namespace Keys

std::optional<QString> textValue(const QVariantMap& userInfo, const QString& key) {
  const auto it = userInfo.find(key);
  // Only a value actually held as a QString is taken; other types are treated as absent even if
  // they would convert.
  if (it == userInfo.end() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

// Reports one dictation to the cloud service; runs on after the caller returns.
QCoro::Task<> uploadUsage(TolvaneApiService& api, nlohmann::json body) {
  const Result<ApiReply> reply =
      co_await api.postJSON(QStringLiteral("/usage/record"), std::move(body), true);
  if (!reply) Log::error(QStringLiteral("[API] RecordUsage error: ") + reply.error().description);
}

}  // namespace

UsageStats& UsageStats::shared() {
  static UsageStats* stats =  // lives until the process ends
      new UsageStats(AppSettings::shared(), TolvaneApiService::shared(), UserDefaults::standard());
  return *stats;
}

UsageStats::UsageStats(AppSettings& settings, TolvaneApiService& api,
                       std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent),
      settings_(settings),
      api_(api),
      defaults_(defaults ? std::move(defaults) : UserDefaults::standard()),
      historyBackup_(Keys::history, Keys::historyBackup, QStringLiteral("历史记录")) {
  // Stats are loaded before the observers are added, so a commit never lands on an unloaded
  // history.
  loadStats();
  setupObservers();
}

UsageStats::~UsageStats() = default;

void UsageStats::setTotalDuration(double value) {
  // The signal is emitted even when the value is unchanged.
  totalDuration_ = value;
  emit totalDurationChanged();
}

void UsageStats::setTotalCharacters(qint64 value) {
  totalCharacters_ = value;
  emit totalCharactersChanged();
}

void UsageStats::setHistory(QList<HistoryEntry> value) {
  history_ = std::move(value);
  emit historyChanged();
}

void UsageStats::loadStats() {
  // Missing or mistyped totals read as 0.
  setTotalDuration(defaults_->number(Keys::totalDuration).value_or(0));
  setTotalCharacters(defaults_->integer(Keys::totalCharacters).value_or(0));
  std::optional<QList<HistoryEntry>> history;
  if (const auto data = defaults_->data(Keys::history)) history = HistoryEntry::decodeList(*data);
  // The history counts as unreadable when the key exists but does not decode, or does not hold
  // data. In that case history_ keeps its earlier value and no signal is emitted.
  historyBackup_.noteLoaded(!history && defaults_->contains(Keys::history));
  if (history) setHistory(std::move(*history));
}

void UsageStats::setupObservers() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(Notifications::startRecording, this, [this](const Notification&) {
    recordingStartDate_ = QDateTime::currentDateTimeUtc();
  });
  center.addObserver(Notifications::commitText, this, [this](const Notification& notification) {
    const QString text = textValue(notification.userInfo, Notifications::Key::text).value_or("");
    const QString rawText =
        textValue(notification.userInfo, Notifications::Key::rawText).value_or(text);
    // Example: a start at 10:00:00.000 and a commit at 10:00:03.250 give 3.25 s. A commit with no
    // stamped start counts 0 s.
    const double duration =
        recordingStartDate_ ? recordingStartDate_->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0
                            : 0.0;
    // Cleared so that a second commit without a new start is not timed from the old one.
    recordingStartDate_.reset();
    recordDictation(text, rawText, duration);
  });
  center.addObserver(Notifications::idle, this,
                     [this](const Notification&) { recordingStartDate_.reset(); });
}

qint64 UsageStats::characterCount(const QString& text) {
  // Counts grapheme clusters, so a letter followed by a combining accent counts as one character.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qint64 count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

void UsageStats::recordDictation(const QString& text, const QString& rawText, double duration) {
  const qint64 count = characterCount(text);
  setTotalDuration(totalDuration_ + duration);
  setTotalCharacters(totalCharacters_ + count);

  // Works on a copy and sets it once, so only one historyChanged is emitted per dictation.
  QList<HistoryEntry> history = history_;
  history.prepend(
      HistoryEntry{QUuid::createUuid(), text, rawText, duration, QDateTime::currentDateTimeUtc()});
  // Entries beyond historyLimit are dropped from the oldest end.
  if (history.size() > historyLimit) history.resize(historyLimit);
  setHistory(std::move(history));

  // Saving happens before the upload starts, so the local record does not wait on the network.
  saveStats();

  if (settings_.isLoggedIn()) {
    // A rewrite is counted only when there was raw text and the final text differs from it.
    const bool optimized = text != rawText && !rawText.isEmpty();
    // The returned task is not awaited; the upload finishes or logs its error on its own.
    uploadUsage(api_, {{"platform", "macos"},
                       {"audio_duration", duration},
                       {"char_count", count},
                       {"llm_optimized", optimized},
                       {"raw_text", rawText.toStdString()},
                       {"final_text", text.toStdString()}});
  }
}

void UsageStats::saveStats() {
  // One write of the file for the whole save: the totals and the history stay in step, and a
  // dictation costs one fsync.
  // The history is encoded by the writer, off this thread.
  UserDefaults::Entries save{{Keys::totalDuration, totalDuration_},
                             {Keys::totalCharacters, totalCharacters_}};
  // This must run before setValues so that the backup entry joins the same write.
  historyBackup_.beforeSave(*defaults_, save);
  defaults_->setValues(save,
                       {{Keys::history, [history = history_]() -> std::optional<nlohmann::json> {
                           const auto json = HistoryEntry::encodeList(history);
                           if (!json) return std::nullopt;
                           return UserDefaults::encodeData(*json);
                         }}});
}

void UsageStats::clearStats() {
  // Clearing also saves, so a pending backup of an unreadable history is still written first.
  setTotalDuration(0);
  setTotalCharacters(0);
  setHistory({});
  saveStats();
}

}  // namespace tolvane
