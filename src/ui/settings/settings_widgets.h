#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "ui/common/plain_label.h"

namespace tolvane::ui::settings_ui {

// Small building blocks shared by the panes of the settings window.

// A button without bezel whose title (and symbol, if any) is drawn in `color`.
QPushButton* borderlessButton(const QString& text, const QColor& color, const QFont& font,
                              QWidget* parent = nullptr);

// Lays out in `pane`, without margins, a borderless area that scrolls vertically only (its
// scroll bar after `verticalPolicy`), and returns the widget that holds the pane's content.
QWidget* scrollingContent(QWidget* pane, Qt::ScrollBarPolicy verticalPolicy);

// A one-line label that cuts its text with an ellipsis, in the middle unless told otherwise,
// when it is too long; line breaks show as spaces. The full text is its tooltip, as plain text.
// It takes the width it is given and asks for little.
class MiddleElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

  void setFullText(const QString& text);
  QString fullText() const { return fullText_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateElidedText();

  QString fullText_;
  Qt::TextElideMode mode_;
};

// An on/off switch: a capsule that turns accent-coloured with its knob on the right when on.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tolvane::ui::settings_ui
