#pragma once

#include <QDialog>
#include <QObject>

#include <memory>

#include "ui/download/model_download_view_model.h"

namespace tolvane {

class ModelDownloadView;
class ModelDownloadWindowController;

// The download window: fixed size, title and close button only. Escape presses the button of
// the current state that stands for leaving ("取消" or "退出"); the close button is answered by
// the controller, and the window is only ever hidden.
class ModelDownloadWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ModelDownloadWindow(ModelDownloadWindowController& controller);

  ModelDownloadView* view() const { return view_; }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ModelDownloadWindowController& controller_;
  ModelDownloadView* view_ = nullptr;
};

// Runs the model download at start-up: owns the window and its view model, and ends the
// window's modal run with a result, true once the model is in place and checked, false when
// the user cancels, quits or closes the window.
class ModelDownloadWindowController : public QObject {
  Q_OBJECT

 public:
  explicit ModelDownloadWindowController(QObject* parent = nullptr);
  ~ModelDownloadWindowController() override;

  ModelDownloadViewModel& viewModel() { return viewModel_; }
  ModelDownloadWindow* window() const { return window_.get(); }
  bool modalResult() const { return modalResult_; }

  // Centres the window on the screen and runs it modally until the run ends; returns
  // modalResult.
  bool runModal();

  // The window's close button: cancels, hides the window and ends the modal run. Answers
  // false: the window is never closed.
  bool windowShouldClose();

 private:
  void handleCompleted();
  void handleCancelled();
  void hideWindow();

  ModelDownloadViewModel viewModel_;
  bool modalResult_ = false;
  std::unique_ptr<ModelDownloadWindow> window_;
};

}  // namespace tolvane
