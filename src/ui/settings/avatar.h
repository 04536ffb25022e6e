#pragma once

#include <QString>
#include <QWidget>

namespace tolvane {

// The account's picture: a circle in the accent colour with the first character of the name on
// it.
class Avatar : public QWidget {
  Q_OBJECT

 public:
  explicit Avatar(QWidget* parent = nullptr);
  void setLetter(const QString& letter);
  QString letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString letter_;
};

}  // namespace tolvane
