#include "ui/main/history_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include "stores/usage_stats.h"

namespace tolvane::ui {

HistoryViewModel::HistoryViewModel(UsageStats& stats, QObject* parent)
    : QObject(parent), stats_(stats) {
  connect(&stats_, &UsageStats::historyChanged, this, &HistoryViewModel::filteredHistoryChanged);
}

void HistoryViewModel::setSearchText(const QString& text) {
  if (text == searchText_) return;
  searchText_ = text;
  emit searchTextChanged();
  emit filteredHistoryChanged();
}

QList<HistoryEntry> HistoryViewModel::filteredHistory() const {
  return filter(stats_.history(), searchText_);
}

bool HistoryViewModel::isHistoryEmpty() const {
  return stats_.history().isEmpty();
}

void HistoryViewModel::setCopiedId(const QUuid& id) {
  if (id == copiedId_) return;
  copiedId_ = id;
  emit copiedIdChanged();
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
    if (copiedId_ == id) setCopiedId(QUuid());
  });
}

QList<HistoryEntry> HistoryViewModel::filter(const QList<HistoryEntry>& history,
                                             const QString& search) {
  if (search.isEmpty()) return history;
  QList<HistoryEntry> result;
  for (const HistoryEntry& entry : history) {
    if (entry.text.contains(search, Qt::CaseInsensitive) ||
        entry.rawText.contains(search, Qt::CaseInsensitive)) {
      result.append(entry);
    }
  }
  return result;
}

}  // namespace tolvane::ui
