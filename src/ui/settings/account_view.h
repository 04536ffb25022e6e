#pragma once

#include <QWidget>

#include <memory>

namespace tolvane {

class AccountViewModel;

// The account section of the settings window: the login panel with its three forms while
// signed out, the profile with refresh and sign-out while signed in.
class AccountView : public QWidget {
  Q_OBJECT

 public:
  // On AccountViewModel::shared().
  explicit AccountView(QWidget* parent = nullptr);
  explicit AccountView(AccountViewModel& viewModel, QWidget* parent = nullptr);
  ~AccountView() override;

  AccountViewModel& viewModel() const { return viewModel_; }

 private:
  struct Parts;

  QWidget* buildLoginPanel(QWidget* content);
  QWidget* buildModeControl(QWidget* panel);
  QWidget* buildLoadingView(QWidget* content);
  QWidget* buildProfile(QWidget* content);
  void connectViewModel();

  // Each brings one part of the page up to date with the view model.
  void showSession();
  void showLoginMode();
  void showBusy();
  void showCodeButtons();
  void showError();
  void showName();
  void showContact();
  void showCreatedAt();
  void showSyncMessage();
  void showRefreshing();

  AccountViewModel& viewModel_;
  std::unique_ptr<Parts> d_;
};

}  // namespace tolvane
