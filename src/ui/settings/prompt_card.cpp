/*
 * Builds the custom-prompt card: the prompt's name over its text, which wraps to at most two
 * lines, with a pencil button and a trash button trailing. showRow refills the card from a prompt
 * record. The owner reaches that record and the two buttons through public members to handle edit
 * and delete.
 */
#include "ui/settings/prompt_card.h"

#include <QFontMetrics>
#include <QPushButton>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"

namespace tolvane {

PromptCard::PromptCard(QWidget* parent) : StyleCard(3, parent) {
  text = new ui::pane::ElidedTextLabel(2, this);
  text->setObjectName(QStringLiteral("promptText"));
  text->setColor(ui::Palette::secondaryText());
  text->setReservesOverhang(false);  // the card is two lines of its font high
  addSecondText(text);
  edit = ui::pane::inlineButton(QString(), QStringLiteral("pencil"), ui::TextStyles::system(11),
                                ui::Palette::secondaryText(), this);
  edit->setObjectName(QStringLiteral("editButton"));
  remove = ui::pane::inlineButton(QString(), QStringLiteral("trash"), ui::TextStyles::system(11),
                                  ui::Palette::withOpacity(ui::Palette::red(), 0.7), this);
  remove->setObjectName(QStringLiteral("deleteButton"));
  addTrailing(edit);
  addTrailing(remove);
}

int PromptCard::height() {
  // The text gets exactly two line spacings of its font, which matches the label's two-line cap
  // and its lack of overhang room. For example, a lineSpacing of 14 gives 28 pixels for the text.
  return 10 + lineHeight(nameFont()) + 3 + 2 * QFontMetrics(secondFont()).lineSpacing() + 10;
}

void PromptCard::showRow(const CustomPromptDTO& shown, bool selected, bool enabled, bool animated) {
  prompt = shown;
  setObjectName(QStringLiteral("customPrompt_") + shown.id);
  const QString spoken = spokenName(shown.name);
  // Each button's accessible name joins the action word to the prompt's spoken name, so a screen
  // reader can tell the buttons of different rows apart.
  edit->setAccessibleName(tr("编辑") + QStringLiteral("：") + spoken);
  remove->setAccessibleName(tr("删除") + QStringLiteral("：") + spoken);
  text->setText(shown.promptText);
  showChoice(shown.name, selected, enabled, animated);
}

}  // namespace tolvane
