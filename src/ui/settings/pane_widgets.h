#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "ui/common/accessibility_support.h"
#include "ui/common/plain_label.h"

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

// A borderless button drawn in one colour: a text, a symbol, or both. Reached with Tab (an
// accent outline marks the focus) and pressed with Space or Return.
QPushButton* inlineButton(const QString& text, const QString& symbol, const QFont& font,
                          const QColor& color, QWidget* parent);

// Space and Return (or Enter) press the button: installed on buttons outside dialogs, where
// Return does nothing by default.
void activateOnReturn(QAbstractButton* button);

// Checks or unchecks a choice, telling a screen reader, and moves its `progress` property
// (0 to 1) to match: over `milliseconds` when animated, else at once.
void setChoice(QAbstractButton* button, bool chosen, const QByteArray& progress, int milliseconds,
               bool animated);

// Runs a property animation of `target` to `value`, ease-in-out over `milliseconds`, replacing
// one still running on the same property.
void animateProperty(QObject* target, const QByteArray& property, const QVariant& value,
                     int milliseconds);

// A pressable card: a rounded rectangle behind child widgets, filled and outlined in the accent
// colour while selected (the change fades over 0.2 s when animated), with an accent ring while
// it has the keyboard focus. Reached with Tab, pressed with Space or Return; a screen reader
// hears it as a choice that is checked while selected.
class SelectableCard : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(qreal selection READ selection WRITE setSelection)

 public:
  explicit SelectableCard(QWidget* parent = nullptr);
  void setSelected(bool selected, bool animated = false);
  bool isSelected() const { return selected_; }

  // The colour the card is filled with, as it stands.
  QColor fillColor() const;
  qreal selection() const { return selection_; }
  void setSelection(qreal value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}  // the owner sets the selection

 private:
  bool selected_ = false;
  qreal selection_ = 0;  // 0 unselected, 1 selected; between while fading
};

// The height a line of `line` in `font` takes when drawn whole: the font's own height and the room
// its glyphs need above and below it (characters of a taller fallback font, an underscore).
int wholeLineHeight(const QString& line, const QFont& font);

// One line of plain text cut off with "…" to the width it is given; the whole text (cut to a
// few thousand characters) is its tooltip when it does not fit. It asks for the room its glyphs
// need beyond its font's ascent and descent, and draws them whole when given it.
class ElidedLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  // What is drawn at the current width.
  QString shownText() const;
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateToolTip();
  void measureRoom();
  int lineHeight() const;

  QString text_;
  QString line_;  // a bounded prefix of the text on one line
  QColor color_;
  QMargins room_;  // the room the line's glyphs need above and below the font's own
};

// Text of at most `maxLines` lines, wrapped at words and cut off with "…" at the end. A screen
// reader reads it as static text named by the whole text.
class ElidedTextLabel : public QWidget {
  Q_OBJECT

 public:
  ElidedTextLabel(int maxLines, QWidget* parent = nullptr);
  void setText(const QString& text);
  // Whether the label asks for room above and below each line for glyphs that reach past its
  // font's ascent and descent (characters of a taller fallback font, an underscore), measured as
  // a one-line label measures its line, and draws them whole when given it. On by default; off
  // where a fixed height made of the font's lines holds the label.
  void setReservesOverhang(bool reserves);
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
  // The room the glyphs of each line need above and below the font's own (none where the label
  // reserves none).
  QList<QMargins> overhangs(const QStringList& shown) const;

  int maxLines_;
  QString text_;
  QColor color_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  bool reservesOverhang_ = true;
};

}  // namespace tolvane::ui::pane
