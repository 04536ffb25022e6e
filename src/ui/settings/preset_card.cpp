/*
 * Builds the preset card of the writing-style page, a StyleCard whose second text is a one-line
 * elided description, and fills it from a style template record.
 */
#include "ui/settings/preset_card.h"

#include "ui/common/palette.h"

namespace tolvane {

PresetCard::PresetCard(QWidget* parent) : StyleCard(2, parent) {
  description = new ui::pane::ElidedLabel(this);
  description->setObjectName(QStringLiteral("description"));
  description->setColor(ui::Palette::secondaryText());
  addSecondText(description);
}

int PresetCard::height() {
  // The row height is the name line and the description line with 2 between them, plus 10 of
  // padding above and 10 below.
  return 10 + lineHeight(nameFont()) + 2 + lineHeight(secondFont()) + 10;
}

void PresetCard::showRow(const StyleTemplateDTO& style, bool selected, bool enabled,
                         bool animated) {
  // The owner reads the key back to tell which preset this row shows.
  key = style.key;
  setObjectName(QStringLiteral("presetCard_") + style.key);
  setAccessibleDescription(spokenName(style.description));
  description->setText(style.description);
  showChoice(style.name, selected, enabled, animated);
}

}  // namespace tolvane
