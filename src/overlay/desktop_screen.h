#pragma once

class QScreen;
class QWidget;

namespace tolvane {

// The screen that holds the active window of the desktop (any application's): the window
// manager's active window on X11, else the screen under the pointer, else the primary screen.
// Null when there is no screen at all.
QScreen* screenOfActiveWindow();

// Whether a compositing manager draws translucent windows on the screen of `window`. Without
// one, a window is clear only where its shape lets the desktop through.
bool hasCompositor(const QWidget& window);

}  // namespace tolvane
