#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>

#include "stores/history_entry.h"
#include "ui/main/entry_list.h"

namespace tolvane {
class UsageStats;
}

namespace tolvane::ui {

// The recorded dictations as rows, newest first: the final text for display, the "原文: " line
// where a rewrite changed the recognised text, and the copy confirmation.
class HistoryListModel : public EntryListModel<HistoryEntry> {
 public:
  HistoryListModel(UsageStats& stats, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  void setCopiedId(const QUuid& id);

 private:
  QUuid copiedId_;
};

// The view state of the history page: the search text and the entry whose copy is being
// confirmed. The records stay in the statistics store; the page follows every change of it.
class HistoryViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(QUuid copiedId READ copiedId NOTIFY copiedIdChanged)

 public:
  explicit HistoryViewModel(UsageStats& stats, QObject* parent = nullptr);

  QString searchText() const { return searchText_; }
  void setSearchText(const QString& text);
  // The entry showing the copy confirmation; null for none.
  QUuid copiedId() const { return copiedId_; }
  bool isHistoryEmpty() const;
  // The rows the page lists: the history, narrowed by the search text.
  QAbstractItemModel* rows() const { return rows_; }
  HistoryListModel& entries() const { return *entries_; }

  // Replaces the clipboard's contents with the entry's final text and confirms the copy on its
  // row for a while. A later copy of the same entry does not lengthen the confirmation.
  void copyEntry(const HistoryEntry& entry);
  // The same for a row of `rows()`.
  void copyRow(const QModelIndex& row);

  // How long a copy stays confirmed (1.5 s).
  void setCopyConfirmationDelay(std::chrono::milliseconds delay) { copyDelay_ = delay; }

  // Whether the final or recognised text contains `search`, ignoring letter case; every entry
  // matches an empty search.
  static bool matches(const HistoryEntry& entry, const QString& search);
  // The entries that match `search`, in the store's order.
  static QList<HistoryEntry> filter(const QList<HistoryEntry>& history, const QString& search);

 signals:
  void searchTextChanged();
  void copiedIdChanged();

 private:
  void setCopiedId(const QUuid& id);

  UsageStats& stats_;
  HistoryListModel* entries_;
  EntryFilterModel* rows_;
  QString searchText_;
  QUuid copiedId_;
  std::chrono::milliseconds copyDelay_{1500};
};

}  // namespace tolvane::ui
