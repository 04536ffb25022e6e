#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tolvane::ui {

// A label that shows its text as plain text, never as rich text, in the given font and colour.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color,
                   QWidget* parent = nullptr);
// A tooltip text that shows `text` as it is: Qt reads a tooltip that looks like markup as rich
// text, so such a text is given escaped; a long line is broken into lines of a readable width,
// and a text beyond a screenful of them is cut.
QString plainToolTip(const QString& text);
// Sets the colour a widget draws its text in.
void setTextColor(QWidget* widget, const QColor& color);
// The text wrapped at `width` in `font` into at most `maxLines` lines, the last of them taking
// the rest of the text cut off with an ellipsis. Empty for an empty text or no width.
QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace tolvane::ui
