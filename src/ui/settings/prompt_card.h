#pragma once

#include "cloud/wire_records.h"
#include "ui/settings/style_card.h"

class QPushButton;

namespace tolvane {

// A custom-prompt row of the writing-style page: name and the prompt's text on at most two
// lines, then edit and delete.
class PromptCard : public StyleCard {
  Q_OBJECT

 public:
  explicit PromptCard(QWidget* parent);
  static int height();
  void showRow(const CustomPromptDTO& shown, bool selected, bool enabled, bool animated);

  CustomPromptDTO prompt;
  QPushButton* edit = nullptr;
  QPushButton* remove = nullptr;

 private:
  ui::pane::ElidedTextLabel* text = nullptr;
};

}  // namespace tolvane
