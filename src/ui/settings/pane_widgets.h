#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

// Small widgets shared by the writing-style page and the account page.
namespace tolvane::ui::pane {

// A label of `size` by `size` pixels that shows a symbol in the given colour.
QLabel* symbolLabel(const QString& symbol, int size, const QColor& color,
                    QWidget* parent = nullptr);
// The same colour as it looks disabled: faded.
QColor disabledColor(const QColor& color);

// An indeterminate spinning progress indicator, `diameter` pixels across; it spins while shown.
class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit BusyIndicator(int diameter, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QSize sizeHint() const override { return QSize(diameter_, diameter_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int step_ = 0;
  QColor color_;
  QTimer timer_;
};

// A rounded rectangle filled with one colour and outlined with another; child layouts go inside.
class RoundedPanel : public QWidget {
  Q_OBJECT

 public:
  RoundedPanel(qreal radius, const QColor& fill, const QColor& outline, qreal outlineWidth,
               QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal radius_;
  QColor fill_;
  QColor outline_;
  qreal outlineWidth_;
};

// A pressable card: a rounded rectangle behind child widgets, filled and outlined after its
// selection. Children laid out inside it let clicks through to the card.
class SelectableCard : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SelectableCard(QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_ = false;
};

// Text of at most `maxLines` lines, wrapped at words and cut off with "…" at the end.
class ElidedTextLabel : public QWidget {
  Q_OBJECT

 public:
  ElidedTextLabel(int maxLines, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setColor(const QColor& color);
  // Each line is drawn at the left edge, or centred with Qt::AlignHCenter.
  void setAlignment(Qt::Alignment alignment);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList lines(int width) const;

  int maxLines_;
  QString text_;
  QColor color_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace tolvane::ui::pane
