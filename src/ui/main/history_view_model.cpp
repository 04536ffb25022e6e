/*
 * Serves the history store to the page. HistoryListModel reads the store's list through a getter
 * and reloads on its change signal, exposing text, id, detail and copy-confirmation roles.
 * HistoryViewModel filters those rows by the search text and handles copying. A copy sets the
 * confirmed id on both objects, and a timer owned by the view model clears it later.
 */
#include "ui/main/history_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "stores/usage_stats.h"

namespace tolvane::ui {

HistoryListModel::HistoryListModel(UsageStats& stats, QObject* parent)
    : EntryListModel<HistoryEntry>(
          [&stats]() -> const QList<HistoryEntry>& { return stats.history(); }, parent) {
  // The getter captures stats by reference, so the store must outlive the model.
  connect(&stats, &UsageStats::historyChanged, this, [this] { storeChanged(); });
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const HistoryEntry& row = entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.text;
    case Qt::AccessibleTextRole:  // what a screen reader is given of a long text
      return visiblePrefix(row.text, 8192, 3);
    case EntryIdRole:
      return row.id;
    case EntryDetailRole:
      // There is no detail when the recognised text is missing or equal to the final text, so a
      // row shows the 原文 line only after a rewrite changed it.
      if (row.rawText.isEmpty() || row.rawText == row.text) return {};
      // One line of it is shown.
      return QStringLiteral("原文: ") + visiblePrefix(row.rawText, 8192, 1);
    case EntryDoneRole:
      return !copiedId_.isNull() && row.id == copiedId_;
    default:
      return {};
  }
}

void HistoryListModel::setCopiedId(const QUuid& id) {
  const QUuid previous = copiedId_;
  copiedId_ = id;
  for (const QUuid& changed : {previous, id}) {
    // Both the previous and the new row are refreshed. A null id, or an id no longer listed, is
    // skipped.
    if (const int row = changed.isNull() ? -1 : rowOf(changed); row >= 0) {
      emit dataChanged(index(row), index(row), {EntryDoneRole});
    }
  }
}

HistoryViewModel::HistoryViewModel(UsageStats& stats, QObject* parent)
    : QObject(parent),
      stats_(stats),
      entries_(new HistoryListModel(stats, this)),
      rows_(new EntryFilterModel(this)) {
  rows_->setSourceModel(entries_);
  // The test reads searchText_ at call time, so every change of it needs a refilter.
  rows_->setTest([this](int row) { return matches(entries_->entry(row), searchText_); });
}

void HistoryViewModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  // The refilter runs before the signal, so handlers that count rows already see the new result.
  rows_->refilter();
  emit searchTextChanged();
}

bool HistoryViewModel::isHistoryEmpty() const {
  return stats_.history().isEmpty();
}

void HistoryViewModel::setCopiedId(const QUuid& id) {
  if (id == copiedId_) return;
  copiedId_ = id;
  entries_->setCopiedId(id);
  emit copiedIdChanged();
}

void HistoryViewModel::copyRow(const QModelIndex& row) {
  const QModelIndex source = rows_->mapToSource(row);
  if (source.isValid()) copyEntry(entries_->entry(source.row()));
}

void HistoryViewModel::copyEntry(const HistoryEntry& entry) {
  // Without a GUI application (tests of the state alone) there is no clipboard.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new QMimeData;  // the clipboard takes it; nothing else stays on the clipboard
    data->setText(entry.text);
    clipboard->setMimeData(data);
  }
  setCopiedId(entry.id);
  // Bound to this object: a page closed before the delay ends is not touched again.
  QTimer::singleShot(copyDelay_, this, [this, id = entry.id] {
    // The id is cleared only if no other entry was copied since. A repeat copy of the same id
    // leaves the confirmation to end with the first timer.
    if (copiedId_ == id) setCopiedId(QUuid());
  });
}

bool HistoryViewModel::matches(const HistoryEntry& entry, const QString& search) {
  return search.isEmpty() || entry.text.contains(search, Qt::CaseInsensitive) ||
         entry.rawText.contains(search, Qt::CaseInsensitive);
}

QList<HistoryEntry> HistoryViewModel::filter(const QList<HistoryEntry>& history,
                                             const QString& search) {
  QList<HistoryEntry> result;
  for (const HistoryEntry& entry : history) {
    if (matches(entry, search)) result.append(entry);
  }
  return result;
}

}  // namespace tolvane::ui
