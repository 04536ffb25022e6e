#pragma once

#include <QAbstractButton>

#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

// One entry of the writing-style page's tab list: symbol and title on a rounded highlight that
// fades in over 0.15 s when the tab is chosen. A screen reader hears a page tab, selected while
// it is the shown one.
class StyleTabButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(qreal highlight READ highlight WRITE setHighlight)

 public:
  StyleTabButton(StyleTab tab, QWidget* parent);
  void setSelected(bool selected, bool animated);
  qreal highlight() const { return highlight_; }
  void setHighlight(qreal value);
  QSize sizeHint() const override;

 protected:
  void nextCheckState() override {}  // the page sets the selection
  void paintEvent(QPaintEvent* event) override;

 private:
  StyleTab tab_;
  qreal highlight_ = 0;
};

}  // namespace tolvane
