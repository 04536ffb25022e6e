/*
 * Builds the start-up download dialog and the controller that ends its modal run with a result.
 * The controller creates the window with a reference to itself. It also binds the view model's
 * onCompleted and onCancelled callbacks to handlers that set modalResult_ and hide the window.
 * Hiding the dialog ends the exec started in runModal, which then returns modalResult_. The close
 * button goes through windowShouldClose, which always answers false, so the dialog is only ever
 * hidden.
 */
#include "ui/download/model_download_window_controller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "ui/download/model_download_view.h"

namespace tolvane {

// --- Window ---------------------------------------------------------------------------------

ModelDownloadWindow::ModelDownloadWindow(ModelDownloadWindowController& controller)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      controller_(controller) {
  setWindowTitle(QStringLiteral("下载语音识别模型"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new ModelDownloadView(controller.viewModel(), this);
  layout->addWidget(view_);
  setFixedSize(450, 280);
}

// Escape does not close the dialog; the view's cancel action ends the run through the view model's
// callbacks.
void ModelDownloadWindow::reject() {
  // Escape. Never hides the window by itself.
  view_->pressCancelAction();
}

void ModelDownloadWindow::closeEvent(QCloseEvent* event) {
  // By the time windowShouldClose answers false it has already cancelled and hidden the window, so
  // ignoring the event only keeps the dialog object from closing.
  if (!controller_.windowShouldClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// --- Controller -----------------------------------------------------------------------------

ModelDownloadWindowController::ModelDownloadWindowController(QObject* parent) : QObject(parent) {
  // viewModel_ is declared before window_, so it is already built when the window's constructor
  // asks for it and builds its view over it.
  window_ = std::make_unique<ModelDownloadWindow>(*this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    window_->move(screen->availableGeometry().center() - window_->rect().center());
  }

  // The callbacks hold a guarded pointer, so a call that arrives after the controller is gone does
  // nothing.
  const QPointer<ModelDownloadWindowController> self(this);
  viewModel_.onCompleted = [self] {
    if (self) self->handleCompleted();
  };
  viewModel_.onCancelled = [self] {
    if (self) self->handleCancelled();
  };
}

ModelDownloadWindowController::~ModelDownloadWindowController() = default;

bool ModelDownloadWindowController::runModal() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    window_->move(screen->availableGeometry().center() - window_->rect().center());
  }
  // Blocks until hideWindow runs; modalResult_ was set by whichever handler hid the window.
  window_->exec();  // its own result code is not used
  return modalResult_;
}

bool ModelDownloadWindowController::windowShouldClose() {
  viewModel_.cancelDownload();
  // The result and the hide are set here directly, so the run ends with false even when no
  // cancellation callback follows.
  modalResult_ = false;
  hideWindow();
  return false;
}

void ModelDownloadWindowController::handleCompleted() {
  // The result is set before the delayed hide, so the modal run that the hide ends returns true.
  // The timer is bound to this controller and is dropped with it.
  modalResult_ = true;
  // The completed state stays on screen for a moment.
  QTimer::singleShot(std::chrono::milliseconds(800), this, [this] { hideWindow(); });
}

void ModelDownloadWindowController::handleCancelled() {
  modalResult_ = false;
  hideWindow();
}

void ModelDownloadWindowController::hideWindow() {
  // Hiding a dialog also ends the modal run it may be in.
  window_->hide();
}

}  // namespace tolvane
