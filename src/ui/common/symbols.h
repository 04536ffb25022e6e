#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;

namespace tolvane::ui {

// The symbols of the windows, by the names the designs use ("mic.fill", "clock.fill", ...),
// drawn from the installed freedesktop icon theme (Adwaita's symbolic icons) and tinted. A
// symbol "x.circle" or "x.circle.fill" the theme has no picture for is drawn as x inside a
// ring or knocked out of a disc.
namespace Symbols {
QIcon icon(const QString& symbolName);
// The symbol in one colour, pixelSize square.
QPixmap pixmap(const QString& symbolName, int pixelSize, const QColor& color);
// Paints the symbol in one colour into the square `area`, drawn for the device's pixels (sharp
// at any scale of the screen).
void paint(QPainter& painter, const QString& symbolName, const QRectF& area, const QColor& color);
// Every symbol name the table knows.
QStringList knownNames();
// The theme icon name a symbol is drawn with; empty for an unknown symbol.
QString themeName(const QString& symbolName);
// Every symbol name asked for since the start, each once.
QStringList requestedNames();
// The names asked for that could not be drawn: unknown to the table, or whose picture the
// installed theme lacks. Each is also logged once.
QStringList unresolvedNames();
}  // namespace Symbols

}  // namespace tolvane::ui
