#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace tolvane::ui {

// The symbols of the windows, by the names the designs use ("mic.fill", "clock.fill", ...),
// drawn from the installed freedesktop icon theme (Adwaita's symbolic icons) and tinted.
namespace Symbols {
QIcon icon(const QString& symbolName);
// The symbol in one colour, pixelSize square.
QPixmap pixmap(const QString& symbolName, int pixelSize, const QColor& color);
// Every symbol name the table knows (for tests).
QStringList knownNames();
// The theme icon name a symbol is drawn with; empty for an unknown symbol.
QString themeName(const QString& symbolName);
}  // namespace Symbols

}  // namespace tolvane::ui
