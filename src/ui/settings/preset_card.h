#pragma once

#include <QString>

#include "ui/settings/style_card.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane {

// A preset card of the writing-style page: name and description, each on one line.
class PresetCard : public StyleCard {
 public:
  explicit PresetCard(QWidget* parent);
  static int height();
  void showRow(const StyleTemplateDTO& style, bool selected, bool enabled, bool animated);

  QString key;

 private:
  ui::pane::ElidedLabel* description = nullptr;
};

}  // namespace tolvane
