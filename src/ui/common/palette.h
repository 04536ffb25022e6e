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
QColor orange();  // warnings
QColor green();
QColor red();
QColor blue();
QColor purple();
QColor pink();
QColor yellow();
QColor teal();
QColor gray();
}  // namespace Palette

}  // namespace tolvane::ui
