/*
 * Builds and owns the main window, whose only child is the sidebar view over the three shared
 * stores. The window is sized and centred on the primary screen before it is first shown. The two
 * static hooks forward to setters that need no controller instance.
 */
#include "ui/main/main_window_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "settings/app_settings.h"
#include "stores/usage_stats.h"
#include "stores/user_dictionary.h"
#include "ui/main/main_sidebar_view.h"
#include "ui/main/settings_opener.h"

namespace tolvane::ui {

MainWindowController& MainWindowController::shared() {
  // Allocated on the first call and never deleted; the static local makes the construction happen
  // once, and the stores come from their own shared() accessors.
  static MainWindowController* controller =  // lives until the process ends
      new MainWindowController(UsageStats::shared(), AppSettings::shared(),
                               UserDictionary::shared());
  return *controller;
}

MainWindowController::MainWindowController(UsageStats& stats, AppSettings& settings,
                                           UserDictionary& dictionary, QObject* parent)
    : QObject(parent), window_(std::make_unique<AppWindow>()) {
  window_->setObjectName(QStringLiteral("mainWindow"));
  window_->setWindowTitle(QStringLiteral("Tolvane"));
  window_->resize(800, 560);
  window_->setMinimumSize(680, 480);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // The sidebar view has no parent until addWidget reparents it into the window, which then owns
  // it and deletes it together with window_.
  root_ = new MainSidebarView(stats, settings, dictionary);
  layout->addWidget(root_);
  // Centring uses the frame geometry, so the size must be set first; without a primary screen the
  // window stays wherever it was placed.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

MainWindowController::~MainWindowController() = default;

void MainWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void MainWindowController::setSettingsWindowHook(std::function<void()> showSettingsWindow) {
  setSettingsWindowShower(std::move(showSettingsWindow));
}

void MainWindowController::setStylePageFactory(std::function<QWidget*()> factory) {
  MainSidebarView::setStylePageFactory(std::move(factory));
}

}  // namespace tolvane::ui
