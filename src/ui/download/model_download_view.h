#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane {

class ModelDownloadViewModel;

// The content of the download window, 450 x 280: header, explanation, progress, the last error
// and the buttons of the current state. Follows every change of the view model.
//
//   idle         faint empty bar, "退出" (Escape) and "开始下载" (Return)
//   downloading  bar and sizes, "取消" (Escape)
//   completed    check mark and "下载完成", no button
class ModelDownloadView : public QWidget {
  Q_OBJECT

 public:
  explicit ModelDownloadView(ModelDownloadViewModel& viewModel, QWidget* parent = nullptr);

  // Presses the button that Escape stands for in the current state, if the state has one.
  void pressCancelAction();

 private:
  void refresh();

  ModelDownloadViewModel& viewModel_;
  QProgressBar* progressBar_ = nullptr;
  QGraphicsOpacityEffect* progressBarOpacity_ = nullptr;
  QLabel* progressText_ = nullptr;
  QWidget* completedRow_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* quitButton_ = nullptr;
  QPushButton* startButton_ = nullptr;
};

}  // namespace tolvane
