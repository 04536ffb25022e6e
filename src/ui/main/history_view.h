#pragma once

#include <QPersistentModelIndex>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace tolvane {
class UsageStats;
}

namespace tolvane::ui {

class EntryListView;
class HistoryViewModel;
class SearchBand;

// The history page: a search band and the recorded dictations, newest first. Each row shows when
// and how long, the final text (and the recognised text where a rewrite changed it) and a copy
// button that confirms the copy with a check mark.
class HistoryView : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryView(UsageStats& stats, QWidget* parent = nullptr);
  HistoryViewModel& model() const { return *model_; }
  EntryListView& list() const { return *list_; }

 private:
  void refreshContent();

  HistoryViewModel* model_;
  SearchBand* search_;
  QStackedWidget* content_;
  QWidget* empty_;
  QLabel* emptyMessage_;
  EntryListView* list_;
  QPersistentModelIndex selectableRow_;
};

}  // namespace tolvane::ui
