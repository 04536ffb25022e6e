#pragma once

#include <QAbstractButton>
#include <QAccessible>

class QPainter;

namespace tolvane::ui {

// Makes every window usable with the keyboard alone and legible to a screen reader; safe to call
// more than once (window controllers call it when they are made):
// - the widget that gets the keyboard focus from Tab, Backtab or a shortcut is outlined in the
//   accent colour until the focus moves by mouse;
// - a scroll area is never a Tab stop of its own (the controls in it are);
// - the actions of a button that is checked and unchecked click it, as a person does;
// - a drop-down list is named by its label, and tells its shown item as its value;
// - a plain frame holding controls (a card) is a panel, not a window's frame.
void installAccessibilitySupport();

// For a widget that draws the mark of its keyboard focus itself (fitting its shape) instead of
// the outline around it.
void marksOwnFocus(QWidget* widget);
// Whether `widget` has the keyboard focus and it is to be marked: it came there from the
// keyboard, not from a click.
bool showsFocusMark(const QWidget& widget);

// The accent outline that marks the keyboard focus, drawn inside `shape`.
void paintFocusRing(QPainter& painter, const QRectF& shape, qreal radius);

// A top-level window of the application (the main and the settings window): a frame to
// assistive technologies.
class AppWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AppWindow(Qt::WindowFlags flags = {});
};

// Shows `button` to assistive technologies as one of several choices in `role` (a page tab, a
// radio button): checked and selected while the button is checked; their press action clicks it.
// Call it once the button is made, before it is shown.
void exposeAsChoice(QAbstractButton* button, QAccessible::Role role);
// Checks or unchecks a choice and tells assistive technologies.
void setChosen(QAbstractButton* button, bool chosen);

// A sidebar row that shows one section of a window: a page tab, chosen while its section is
// shown. A click never unchoses it (only `setSelected` does).
class SectionButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SectionButton(const QString& title, QWidget* parent = nullptr);
  void setSelected(bool selected) { setChosen(this, selected); }
  bool isSelected() const { return isChecked(); }

 protected:
  void nextCheckState() override {}
};

}  // namespace tolvane::ui
