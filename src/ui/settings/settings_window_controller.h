#pragma once

#include <QObject>
#include <QWidget>

#include <memory>

#include "settings/app_settings.h"
#include "ui/common/accessibility_support.h"

namespace tolvane::ui {

class SettingsView;
class SettingsWindowController;

// The settings window: 660 x 480, fixed size, can be minimized. Its close button is answered by
// the controller, which only hides it.
class SettingsWindow : public AppWindow {
  Q_OBJECT

 public:
  explicit SettingsWindow(SettingsWindowController& controller);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  SettingsWindowController& controller_;
};

// Owns the settings window, which is built once and never destroyed: closing it only hides it,
// so the selected section survives until the next show. The window starts on "通用" and is
// not shown until showWindow.
class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  explicit SettingsWindowController(AppSettings& settings = AppSettings::shared(),
                                    QObject* parent = nullptr);
  ~SettingsWindowController() override;

  SettingsWindow* window() const { return window_.get(); }
  SettingsView* view() const { return view_; }

  // Shows the window, centres it on its screen (every time, also when it is already visible),
  // brings it to the front and activates it.
  void showWindow();
  // The close button: hides the window and refuses the close.
  bool windowShouldClose();

 private:
  std::unique_ptr<SettingsWindow> window_;
  SettingsView* view_ = nullptr;
};

}  // namespace tolvane::ui
