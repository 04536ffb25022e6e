#pragma once

#include <QWidget>

#include "ui/settings/account_view_model.h"

class QLineEdit;
class QPushButton;

namespace tolvane {

class LabelledButton;

// One of the account page's three login forms: the phone field, then what its mode asks for (a
// code with its request button, a password, an invitation code) and the submit button. Its texts
// live only while it is shown.
class LoginForm : public QWidget {
  Q_OBJECT

 public:
  LoginForm(AccountViewModel::LoginMode mode, QWidget* parent);

  void clear();
  // The submit button, disabled and spinning while a request runs.
  void showBusy(bool busy);
  // The code button: the seconds left until a code may be asked for again, or its title.
  void showCodeButton(qint64 countdown, bool busy);

  QLineEdit* phone = nullptr;
  QLineEdit* code = nullptr;
  QLineEdit* password = nullptr;
  QLineEdit* inviteCode = nullptr;
  QPushButton* sendCode = nullptr;
  LabelledButton* submit = nullptr;
};

}  // namespace tolvane
