#pragma once

#include <QObject>
#include <QWidget>

#include "ui/common/accessibility_support.h"

#include <functional>
#include <memory>

namespace tolvane {
class AppSettings;
class UsageStats;
class UserDictionary;
}  // namespace tolvane

namespace tolvane::ui {

class MainSidebarView;

// The main window: statistics, history, dictionary, writing styles and the usage guide. One per
// run; closing the window only hides it, and showing it again brings back the same page.
class MainWindowController : public QObject {
  Q_OBJECT

 public:
  // The one controller over the shared stores, built on first use and kept for the whole run.
  static MainWindowController& shared();

  // Builds the window (800 × 560, at least 680 × 480, centred) without showing it.
  MainWindowController(UsageStats& stats, AppSettings& settings, UserDictionary& dictionary,
                       QObject* parent = nullptr);
  ~MainWindowController() override;

  QWidget* window() const { return window_.get(); }
  MainSidebarView& rootView() const { return *root_; }

  // Shows the window, brings it to the front and gives it the focus.
  void showWindow();

  // How the application shows the settings window (created on first use). Both the sidebar's
  // account and settings buttons and the guide's login button go through it.
  static void setSettingsWindowHook(std::function<void()> showSettingsWindow);
  // Builds the page of the writing-style section; without one that page is empty.
  static void setStylePageFactory(std::function<QWidget*()> factory);

 private:
  std::unique_ptr<AppWindow> window_;
  MainSidebarView* root_;
};

}  // namespace tolvane::ui
