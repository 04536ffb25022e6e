#pragma once

#include <QIcon>

#include <functional>

class QMenu;
class QMenuBar;
class QObject;

namespace tolvane {

// The main window's menu bar: the application menu ("关于Tolvane", "退出Tolvane" on Ctrl+Q) and
// the edit menu, whose commands go to the widget with the keyboard focus. The caller owns it.
QMenuBar* createMainMenu(QObject* context, const std::function<void()>& about,
                         const std::function<void()>& quit);

// What the status item's menu does.
struct StatusMenuActions {
  std::function<void()> openMainWindow;
  std::function<void()> openSettings;
  std::function<void()> quit;
};

// The status item's menu: "打开Tolvane", "设置…", "退出Tolvane". The caller owns it.
QMenu* createStatusMenu(QObject* context, const StatusMenuActions& actions);

// The status item's microphone symbol: the desktop theme's, else a drawn one.
QIcon microphoneIcon();

}  // namespace tolvane
