#pragma once

#include <QWidget>

namespace tolvane::ui {

// A hairline in the separator colour: horizontal or vertical.
class Divider : public QWidget {
 public:
  explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation orientation_;
};

}  // namespace tolvane::ui
