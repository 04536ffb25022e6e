#pragma once

#include <QHash>
#include <QUuid>
#include <QWidget>

#include "stores/history_entry.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tolvane {
class UsageStats;
}

namespace tolvane::ui {

class ElidedLabel;
class HistoryViewModel;
class RowList;
class SearchBand;

// One dictation: when and how long, the final text (and the recognised text where a rewrite
// changed it) and a copy button that confirms the copy with a check mark.
class HistoryRowView : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryRowView(const HistoryEntry& entry, QWidget* parent = nullptr);
  const HistoryEntry& entry() const { return entry_; }
  void setCopied(bool copied);
  bool isCopied() const { return copied_; }

 signals:
  void copyRequested();

 private:
  HistoryEntry entry_;
  QToolButton* copy_;
  bool copied_ = false;
};

// The history page: a search band and the recorded dictations, newest first.
class HistoryView : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryView(UsageStats& stats, QWidget* parent = nullptr);
  HistoryViewModel& model() const { return *model_; }

 private:
  void rebuildRows();
  void refreshCopied();

  HistoryViewModel* model_;
  SearchBand* search_;
  QStackedWidget* content_;
  QWidget* empty_;
  QLabel* emptyMessage_;
  RowList* list_;
  QHash<QUuid, HistoryRowView*> rowsById_;
};

}  // namespace tolvane::ui
