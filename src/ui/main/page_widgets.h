#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/common/divider.h"
#include "ui/common/plain_label.h"

class QLineEdit;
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

}  // namespace tolvane::ui
