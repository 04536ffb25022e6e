#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "stores/history_entry.h"
#include "stores/unreadable_value_backup.h"

namespace tolvane {

class AppSettings;
class TolvaneApiService;
class UserDefaults;

// The record of the user's dictations: running totals and the latest results, newest first.
// Lives on the main thread.
//
// It learns of dictations through the controller's notifications: a start of recording starts the
// clock, a committed text becomes a history entry, the return to idle drops the clock. Everything
// is kept in the standard defaults and saved on every change; each recorded dictation is also
// reported to the cloud service while the user is signed in.
class UsageStats : public QObject {
  Q_OBJECT
  Q_PROPERTY(double totalDuration READ totalDuration NOTIFY totalDurationChanged)
  Q_PROPERTY(qint64 totalCharacters READ totalCharacters NOTIFY totalCharactersChanged)
  Q_PROPERTY(QList<HistoryEntry> history READ history NOTIFY historyChanged)

 public:
  static constexpr qsizetype historyLimit = 200;

  // The process-wide store, bound to the shared settings, cloud client and standard defaults.
  static UsageStats& shared();

  // Loads the stored values and starts observing the dictation notifications.
  UsageStats(AppSettings& settings, TolvaneApiService& api, std::shared_ptr<UserDefaults> defaults,
             QObject* parent = nullptr);
  ~UsageStats() override;

  // Seconds and characters of every dictation since the last clearing.
  double totalDuration() const { return totalDuration_; }
  qint64 totalCharacters() const { return totalCharacters_; }
  // The latest dictations, newest first; at most `historyLimit`.
  const QList<HistoryEntry>& history() const { return history_; }
  // Start of the recording under way, if any.
  std::optional<QDateTime> recordingStartDate() const { return recordingStartDate_; }

  // Records one dictation: totals, a new history entry, a save and (signed in) the usage upload.
  void recordDictation(const QString& text, const QString& rawText, double duration);
  void loadStats();
  void saveStats();
  // Zeroes the totals and empties the history, then saves. Nothing is sent to the service.
  void clearStats();

  // User-perceived characters (extended grapheme clusters).
  static qint64 characterCount(const QString& text);

 signals:
  void totalDurationChanged();
  void totalCharactersChanged();
  void historyChanged();

 private:
  void setupObservers();
  void setTotalDuration(double value);
  void setTotalCharacters(qint64 value);
  void setHistory(QList<HistoryEntry> value);

  AppSettings& settings_;
  TolvaneApiService& api_;
  std::shared_ptr<UserDefaults> defaults_;
  double totalDuration_ = 0;
  qint64 totalCharacters_ = 0;
  QList<HistoryEntry> history_;
  std::optional<QDateTime> recordingStartDate_;
  UnreadableValueBackup historyBackup_;
};

}  // namespace tolvane
