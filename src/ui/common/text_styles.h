#pragma once

#include <QFont>

namespace tolvane::ui {

// The text styles every window uses. Sizes are given in points as the designs state them and
// rendered as that many pixels, so that layouts keep their proportions at any screen density.
namespace TextStyles {
QFont largeTitle();   // 26
QFont title();        // 22
QFont title2();       // 17
QFont title3();       // 15
QFont headline();     // 13, semibold
QFont body();         // 13
QFont callout();      // 12
QFont subheadline();  // 11
QFont footnote();     // 10
QFont caption();      // 10
QFont caption2();     // 10
QFont system(qreal points, QFont::Weight weight = QFont::Normal);
QFont monospaced(qreal points, QFont::Weight weight = QFont::Normal);
// The rounded design has no counterpart among the installed fonts: the system font stands in.
QFont rounded(qreal points, QFont::Weight weight = QFont::Normal);
}  // namespace TextStyles

}  // namespace tolvane::ui
