#pragma once

#include <QColor>
#include <QFrame>

namespace tolvane::ui {

// A rounded rectangle filled with one colour, optionally outlined with the separator colour.
// Child layouts go inside it like in any frame.
class CardFrame : public QFrame {
  Q_OBJECT

 public:
  explicit CardFrame(QWidget* parent = nullptr, qreal radius = 10);

  void setFillColor(const QColor& color);
  void setOutlined(bool outlined);
  void setRadius(qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
  QColor fill_;
  bool outlined_ = false;
};

}  // namespace tolvane::ui
