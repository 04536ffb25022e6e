#pragma once

#include <QWidget>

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
  class Impl;
  void refresh();

  AccountViewModel& viewModel_;
  Impl* impl_ = nullptr;
};

}  // namespace tolvane
