#pragma once

#include <QString>

#include "platform/text.h"
#include "ui/settings/pane_widgets.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tolvane {

// A card of either list of the writing-style page: the name on one line cut to the space it has,
// a second text below it, and at the end the check mark of the chosen style, after any buttons
// of the row. Signed out, the texts are faded but stay readable against the card.
class StyleCard : public ui::pane::SelectableCard {
 public:
  StyleCard(int textSpacing, QWidget* parent);
  static QFont nameFont();
  static QFont secondFont();
  // The height of one line of a card's text in `font`, drawn whole: names and descriptions are
  // mostly Chinese, whose characters come from a font that may stand taller than `font`.
  static int lineHeight(const QFont& font);
  // Up to this many characters of a name go into an accessible name.
  static QString spokenName(const QString& name) { return leftWholeCharacters(name, 200); }

 protected:
  // Adds the text shown below the name.
  void addSecondText(QWidget* text);
  // Adds a control before the check mark.
  void addTrailing(QWidget* widget);
  void showChoice(const QString& title, bool selected, bool enabled, bool animated);

  ui::pane::ElidedLabel* name = nullptr;
  QLabel* check = nullptr;

 private:
  QVBoxLayout* texts = nullptr;
  QHBoxLayout* trailing = nullptr;
};

}  // namespace tolvane
