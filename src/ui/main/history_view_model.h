#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>

#include "stores/history_entry.h"

namespace tolvane {
class UsageStats;
}

namespace tolvane::ui {

// The view state of the history page: the search text and the entry whose copy is being
// confirmed. The records stay in the statistics store; the page follows every change of it.
class HistoryViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QUuid copiedId READ copiedId NOTIFY copiedIdChanged)
  Q_PROPERTY(QList<HistoryEntry> filteredHistory READ filteredHistory NOTIFY filteredHistoryChanged)

 public:
  explicit HistoryViewModel(UsageStats& stats, QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // The entry showing the copy confirmation; null for none.
  QUuid copiedId() const { return copiedId_; }
  QList<HistoryEntry> filteredHistory() const;
  bool isHistoryEmpty() const;

  // Replaces the clipboard's contents with the entry's final text and confirms the copy on its
  // row for a while. A later copy of the same entry does not lengthen the confirmation.
  void copyEntry(const HistoryEntry& entry);

  // How long a copy stays confirmed (1.5 s).
  void setCopyConfirmationDelay(std::chrono::milliseconds delay) { copyDelay_ = delay; }

  // The entries whose final or recognised text contains `search`, ignoring letter case, in
  // the store's order; all when `search` is empty.
  static QList<HistoryEntry> filter(const QList<HistoryEntry>& history, const QString& search);

 signals:
  void searchTextChanged();
  void copiedIdChanged();
  void filteredHistoryChanged();

 private:
  void setCopiedId(const QUuid& id);

  UsageStats& stats_;
  QString searchText_;
  QUuid copiedId_;
  std::chrono::milliseconds copyDelay_{1500};
};

}  // namespace tolvane::ui
