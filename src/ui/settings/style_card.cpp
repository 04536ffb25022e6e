/*
 * Builds the card used by both writing-style lists. A horizontal row holds a text column and a
 * trailing row that ends in the check mark. The text column starts as stretch, name, stretch.
 * Subclasses insert a second text with addSecondText and controls before the check mark with
 * addTrailing. Each time a row is shown, they call showChoice to set the title, the selection, the
 * enabled state, the name's colour and whether the check mark is visible.
 */
#include "ui/settings/style_card.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"

namespace tolvane {

using ui::Palette::accent;

StyleCard::StyleCard(int textSpacing, QWidget* parent) : SelectableCard(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  layout->setSpacing(12);
  texts = new QVBoxLayout;
  texts->setSpacing(textSpacing);
  name = new ui::pane::ElidedLabel(this);
  name->setObjectName(QStringLiteral("name"));
  name->setFont(nameFont());
  texts->addStretch(1);
  texts->addWidget(name);
  texts->addStretch(1);
  // The stretch factor of 1 gives the texts all the width the trailing row leaves over, which is
  // the width the name is cut to.
  layout->addLayout(texts, 1);
  trailing = new QHBoxLayout;
  trailing->setSpacing(6);
  check = ui::pane::symbolLabel(QStringLiteral("checkmark.circle.fill"), 16, accent(), this);
  check->setObjectName(QStringLiteral("checkmark"));
  trailing->addWidget(check);
  layout->addLayout(trailing);
}

QFont StyleCard::nameFont() {
  return ui::TextStyles::system(13, QFont::DemiBold);
}

QFont StyleCard::secondFont() {
  return ui::TextStyles::system(11);
}

int StyleCard::lineHeight(const QFont& font) {
  return ui::pane::wholeLineHeight(QStringLiteral("中_"), font);
}

void StyleCard::addSecondText(QWidget* text) {
  text->setFont(secondFont());
  // Index 2 lies between the name and the lower stretch. The second text therefore sits right
  // under the name, and the two stay vertically centred as a pair.
  texts->insertWidget(2, text);
}

void StyleCard::addTrailing(QWidget* widget) {
  // count() − 1 is the check mark's index, so each new control goes just before it and after any
  // control added earlier.
  trailing->insertWidget(trailing->count() - 1, widget);
}

void StyleCard::showChoice(const QString& title, bool selected, bool enabled, bool animated) {
  setAccessibleName(spokenName(title));
  name->setText(title);
  setSelected(selected, animated);
  setEnabled(enabled);  // also disables the controls inside
  // Selected takes precedence over disabled: a chosen card keeps the accent name even when the
  // card is disabled.
  name->setColor(selected  ? accent()
                 : enabled ? ui::Palette::primaryText()
                           : ui::Palette::secondaryText());
  check->setVisible(selected);
}

}  // namespace tolvane
