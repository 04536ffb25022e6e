#pragma once

#include <QColor>
#include <QScrollArea>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tolvane {
class UsageStats;
}

namespace tolvane::ui {

// One figure of the statistics page: a coloured symbol, the figure and its caption on a
// rounded card.
class StatCard : public QWidget {
 public:
  StatCard(const QString& icon, const QColor& color, const QString& title,
           QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitValue();
  QLabel* value_;
  QString valueText_;
};

// The statistics page: totals, today and this week, averages and how often the rewrite changed
// the recognised text. Every figure is derived from the store whenever it changes.
class StatsView : public QScrollArea {
  Q_OBJECT

 public:
  explicit StatsView(UsageStats& stats, QWidget* parent = nullptr);

 private:
  struct Period {
    QLabel* duration;
    QLabel* characters;
    QLabel* count;
  };
  QWidget* periodBox(const QString& icon, const QColor& color, const QString& title,
                     const QString& name, Period& period);
  void refresh();

  UsageStats& stats_;
  StatCard* totalDuration_;
  StatCard* totalCharacters_;
  StatCard* count_;
  StatCard* averageDuration_;
  StatCard* averageCharacters_;
  StatCard* optimizedCount_;
  StatCard* optimizationRate_;
  Period today_{};
  Period week_{};
};

}  // namespace tolvane::ui
