/*
 * Builds the settings window once and keeps it for the controller's lifetime. The constructor
 * creates the SettingsWindow, fills it edge to edge with a SettingsView that starts on the general
 * section, and centres it. showWindow brings the window back, centred and in front, each time it
 * is called. A close request goes through SettingsWindow::closeEvent to windowShouldClose. That
 * hides the window and answers false, so the close is refused and the window, its view and its
 * selected section stay alive.
 */
#include "ui/settings/settings_window_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/common/localized_string.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::ui {

using namespace settings_ui;
namespace {

constexpr QSize kWindowSize{660, 480};

void centreOnScreen(QWidget& window) {
  // A window that has not been shown may have no screen yet, so the primary screen is used. With
  // no screen at all, the window stays where it is.
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // The frame rectangle, title bar included, is the one centred, not the client area.
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowController& controller)
    : AppWindow(Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      controller_(controller) {
  setObjectName(QStringLiteral("settingsWindow"));
  //: Title of the settings window
  setWindowTitle(localizedString("settings.window.title", QStringLiteral("Tolvane Settings")));
  // The window cannot be resized; kWindowSize is its only size.
  setFixedSize(kWindowSize);
  // Escape and Ctrl+W close the window as its close button does.
  for (const QKeySequence& keys :
       {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
    // Each shortcut is a child of the window. close() goes through closeEvent, so these keys are
    // handled exactly like the close button.
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, &QWidget::close);
  }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  if (controller_.windowShouldClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

SettingsWindowController::SettingsWindowController(AppSettings& settings, QObject* parent)
    : QObject(parent), window_(std::make_unique<SettingsWindow>(*this)) {
  // The layout has no margins, so the view fills the whole window.
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new SettingsView(settings, SettingsSection::general, window_.get());
  layout->addWidget(view_);
  // The window is centred once at construction; showWindow centres it again on every call.
  centreOnScreen(*window_);
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::showWindow() {
  window_->show();
  // show() leaves a minimized window minimized, and showNormal restores it.
  if (window_->isMinimized()) window_->showNormal();
  centreOnScreen(*window_);
  window_->raise();
  window_->activateWindow();
}

bool SettingsWindowController::windowShouldClose() {
  // Hiding instead of closing keeps window_ and view_ alive, so the next showWindow finds the same
  // section selected.
  window_->hide();
  return false;
}

}  // namespace tolvane::ui
