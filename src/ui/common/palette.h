#pragma once

#include <QColor>

namespace tolvane::ui {

// The named colours every window uses (light appearance), fixed in one place.
namespace Palette {
QColor windowBackground();   // behind sidebar columns
QColor controlBackground();  // behind pages, panes and cards
QColor textBackground();     // behind text fields and editors
QColor separator();          // outlines and dividers
QColor accent();             // selection and inline actions
QColor primaryText();
QColor secondaryText();  // explanatory texts
QColor tertiaryText();
QColor quaternaryText();   // faint symbols of empty states
QColor placeholderText();  // placeholders of text fields and editors
QColor orange();           // warnings
QColor green();
QColor red();
QColor blue();
QColor purple();
QColor pink();
QColor yellow();
QColor teal();
QColor gray();
QColor indigo();
QColor mint();

// `color` with its alpha multiplied by `opacity` (0 to 1).
QColor withOpacity(QColor color, qreal opacity);
}  // namespace Palette

}  // namespace tolvane::ui
