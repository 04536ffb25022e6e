#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

class QLabel;

namespace tolvane {

namespace ui::pane {
class BusyIndicator;
}

// A button whose label is a progress indicator or a symbol, then a title; the label stretches
// across the button.
class LabelledButton : public QPushButton {
  Q_OBJECT

 public:
  LabelledButton(const QString& title, const QString& symbol, const QColor& color, QWidget* parent);

  // While busy the title gives way to the progress indicator (`replaceTitle`), or the symbol
  // does.
  void setBusy(bool busy, bool replaceTitle);

  ui::pane::BusyIndicator* spinner = nullptr;
  QLabel* icon = nullptr;
  QLabel* titleLabel = nullptr;
};

// The style sheet of a bordered button in `text`'s colour on `background`.
QString borderedStyle(const QColor& text, const QColor& background);

}  // namespace tolvane
