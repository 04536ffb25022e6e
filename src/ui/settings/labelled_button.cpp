/*
 * Implements a push button whose visible content is a row of child widgets: a hidden spinner, an
 * optional symbol and a title label, centred between two stretches. The button's own style sheet
 * paints its frame. setBusy only swaps which children are visible. borderedStyle builds a matching
 * sheet from a text colour and a background colour.
 */
#include "ui/settings/labelled_button.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/text_styles.h"
#include "ui/settings/pane_widgets.h"

namespace tolvane {

LabelledButton::LabelledButton(const QString& title, const QString& symbol, const QColor& color,
                               QWidget* parent)
    : QPushButton(parent) {
  // The title is drawn by a label inside; the button itself carries it for screen readers.
  setAccessibleName(title);
  setAutoDefault(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(4);
  layout->addStretch(1);
  spinner = new ui::pane::BusyIndicator(14, this);
  spinner->setColor(color);
  spinner->hide();
  layout->addWidget(spinner);
  if (!symbol.isEmpty()) {
    icon = ui::pane::symbolLabel(symbol, 14, color, this);
    layout->addWidget(icon);
  }
  titleLabel = ui::plainLabel(title, ui::TextStyles::system(13), color, this);
  layout->addWidget(titleLabel);
  layout->addStretch(1);
  // Every child passes mouse events through, so presses over the spinner, icon or title still
  // reach the button.
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The extra 16 px matches the 8 px top and bottom layout margins.
  setMinimumHeight(titleLabel->sizeHint().height() + 16);
}

void LabelledButton::setBusy(bool busy, bool replaceTitle) {
  spinner->setVisible(busy);
  if (icon) icon->setVisible(!busy);
  // Busy with replaceTitle hides the icon and title, leaving only the spinner. Busy without it
  // keeps the title beside the spinner.
  titleLabel->setVisible(!(busy && replaceTitle));
}

QString borderedStyle(const QColor& text, const QColor& background) {
  return QStringLiteral(
             "QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; }"
             "QPushButton:pressed { background: %3; }"
             "QPushButton:disabled { background: %4; }")
      .arg(background.name(QColor::HexArgb),
           ui::Palette::withOpacity(text, 0.25).name(QColor::HexArgb),
           ui::Palette::withOpacity(text, 0.15).name(QColor::HexArgb),
           ui::pane::disabledColor(background).name(QColor::HexArgb));
}

}  // namespace tolvane
