#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "ui/common/divider.h"
#include "ui/common/plain_label.h"

class QLineEdit;
class QVBoxLayout;
class QToolButton;

namespace tolvane::ui {

// A label that shows a symbol of the given pixel size and colour.
QLabel* symbolLabel(const QString& symbolName, int pixelSize, const QColor& color,
                    QWidget* parent = nullptr);
void setSymbol(QLabel* label, const QString& symbolName, int pixelSize, const QColor& color);
// A borderless button that shows only a symbol.
QToolButton* symbolButton(const QString& symbolName, int pixelSize, const QColor& color,
                          QWidget* parent = nullptr);
void setButtonSymbol(QToolButton* button, const QString& symbolName, int pixelSize,
                     const QColor& color);

// A widget filled with one colour.
QWidget* filledWidget(const QColor& color, QWidget* parent = nullptr);

// The search band of the list pages: a magnifying glass, a plain text field and, while it holds
// text, a button that empties it.
class SearchBand : public QWidget {
  Q_OBJECT

 public:
  SearchBand(const QString& placeholder, int horizontalInset, int verticalInset, int spacing,
             QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  void setText(const QString& text);

 signals:
  void textEdited(const QString& text);

 private:
  QLineEdit* field_;
  QToolButton* clearButton_;
};

// The scrolling list of the list pages: rows one under another without gaps, on the control
// background, kept at the top.
class RowList : public QScrollArea {
 public:
  explicit RowList(QWidget* parent = nullptr);
  void appendRow(QWidget* row);
  // Takes every row out; the widgets are deleted later, as one of them may be sending a signal.
  void clearRows();

 private:
  QVBoxLayout* rows_;
};

// A label that wraps its text into at most maximumLines lines (one unless set) and cuts the
// last with an ellipsis where the text would overflow.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return fullText_; }
  void setMaximumLines(int lines);
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateElided();
  QString fullText_;
  int maximumLines_ = 1;
};

}  // namespace tolvane::ui
