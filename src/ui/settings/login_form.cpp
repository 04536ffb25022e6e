/*
 * Builds one of three account forms from its LoginMode. The phone field is always present. Every
 * mode except password login adds a code field with a send-code button, and every mode except SMS
 * login adds a password field. Only registering adds an invitation code field, and every form ends
 * with a submit LabelledButton. Fields a mode does not create stay null, which clear and
 * showCodeButton check. showBusy and showCodeButton only display state the owner passes in.
 */
#include "ui/settings/login_form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/settings/labelled_button.h"
#include "ui/settings/pane_widgets.h"

namespace tolvane {

using LoginMode = AccountViewModel::LoginMode;
namespace TextStyles = ui::TextStyles;

namespace {

QLineEdit* field(const QString& placeholder, const QString& name, bool secure, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setPlaceholderText(placeholder);
  // A screen reader says the placeholder's words as the field's name, also once text is typed.
  edit->setAccessibleName(placeholder);
  edit->setFont(TextStyles::body());
  edit->setMinimumHeight(26);
  if (secure) edit->setEchoMode(QLineEdit::Password);
  // Return starts nothing: only the buttons send requests.
  return edit;
}

}  // namespace

LoginForm::LoginForm(LoginMode mode, QWidget* parent) : QWidget(parent) {
  const bool registering = mode == LoginMode::register_;
  // For example, SMS login gets phone and code, password login gets phone and password, and
  // registering gets all four fields.
  const bool hasCode = mode != LoginMode::passwordLogin;
  const bool hasPassword = mode != LoginMode::smsLogin;
  switch (mode) {
    case LoginMode::smsLogin:
      setObjectName(QStringLiteral("smsLoginForm"));
      break;
    case LoginMode::passwordLogin:
      setObjectName(QStringLiteral("passwordLoginForm"));
      break;
    case LoginMode::register_:
      setObjectName(QStringLiteral("registerForm"));
      break;
  }
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  phone = field(tr("手机号"), QStringLiteral("phoneField"), false, this);
  stack->addWidget(phone);
  if (hasCode) {
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(8);
    code = field(tr("验证码"), QStringLiteral("codeField"), false, this);
    codeRow->addWidget(code, 1);
    sendCode = new QPushButton(tr("获取验证码"), this);
    sendCode->setObjectName(QStringLiteral("sendCodeButton"));
    // With autoDefault off, the button never becomes an automatic default button.
    sendCode->setAutoDefault(false);
    sendCode->setFont(TextStyles::system(13));
    sendCode->setMinimumHeight(26);
    sendCode->setStyleSheet(
        borderedStyle(ui::Palette::primaryText(), ui::Palette::controlBackground()) +
        QStringLiteral("QPushButton { padding: 0 10px; }"));
    codeRow->addWidget(sendCode);
    stack->addLayout(codeRow);
  }
  if (hasPassword) {
    password = field(registering ? tr("设置密码（至少6位）") : tr("密码"),
                     QStringLiteral("passwordField"), true, this);
    stack->addWidget(password);
  }
  if (registering) {
    inviteCode = field(tr("邀请码（选填）"), QStringLiteral("inviteCodeField"), false, this);
    stack->addWidget(inviteCode);
  }
  // The title is white on an accent background. The spinner is made white too, so it stays visible
  // on the accent fill.
  submit = new LabelledButton(registering ? tr("注册") : tr("登录"), QString(), Qt::white, this);
  submit->setObjectName(QStringLiteral("submitButton"));
  submit->setStyleSheet(borderedStyle(ui::Palette::accent(), ui::Palette::accent()));
  submit->spinner->setColor(Qt::white);
  stack->addWidget(submit);
}

void LoginForm::clear() {
  for (QLineEdit* edit : {phone, code, password, inviteCode}) {
    // The null check skips fields this mode never created.
    if (edit) edit->clear();
  }
}

void LoginForm::showBusy(bool busy) {
  submit->setEnabled(!busy);
  submit->setBusy(busy, true);
}

void LoginForm::showCodeButton(qint64 countdown, bool busy) {
  if (!sendCode) return;
  // For example, a countdown of 42 shows "42s" and keeps the button disabled. At 0 or below the
  // title comes back, and the button is enabled unless a request is busy.
  sendCode->setText(countdown > 0 ? tr("%1s").arg(countdown) : tr("获取验证码"));
  sendCode->setEnabled(countdown <= 0 && !busy);
}

}  // namespace tolvane
