#include "ui/settings/account_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include "cloud/tolvane_api_service.h"
#include "settings/app_settings.h"
#include "ui/common/accessibility_support.h"
#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/common/symbols.h"
#include "ui/common/text_styles.h"
#include "ui/settings/account_view_model.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane {

using ui::Palette::accent;
using ui::Palette::primaryText;
using ui::Palette::secondaryText;
using ui::pane::symbolLabel;
namespace TextStyles = ui::TextStyles;
namespace Symbols = ui::Symbols;
using LoginMode = AccountViewModel::LoginMode;

namespace {

// Sign-out: tell the service while the token is still present, then end the local session
// whatever it answered. Runs to its end even when the page is gone.
QCoro::Task<> signOut(AccountViewModel& model) {
  co_await model.api().logout();
  model.settings().clearSession();
  model.setLoggedIn(false);
  model.resetAccountState();
}

// A circle in the accent colour with the first character of the name on it.
class Avatar : public QWidget {
 public:
  explicit Avatar(QWidget* parent) : QWidget(parent) { setFixedSize(44, 44); }
  void setLetter(const QString& letter) {
    letter_ = letter;
    update();
  }
  QString letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent());
    painter.drawEllipse(QRectF(rect()));
    if (letter_.isEmpty()) return;
    painter.setPen(Qt::white);
    painter.setFont(TextStyles::system(20, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, letter_);
  }

 private:
  QString letter_;
};

// A button whose label is a progress indicator or a symbol, then a title; the label stretches
// across the button.
class LabelledButton : public QPushButton {
 public:
  LabelledButton(const QString& title, const QString& symbol, const QColor& color, QWidget* parent)
      : QPushButton(parent) {
    // The title is drawn by a label inside; the button itself carries it for screen readers.
    setAccessibleName(title);
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    layout->addStretch(1);
    spinner = new ui::pane::BusyIndicator(14, this);
    spinner->setColor(color);
    spinner->hide();
    layout->addWidget(spinner);
    if (!symbol.isEmpty()) {
      icon = symbolLabel(symbol, 14, color, this);
      layout->addWidget(icon);
    }
    titleLabel = ui::plainLabel(title, TextStyles::system(13), color, this);
    layout->addWidget(titleLabel);
    layout->addStretch(1);
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setMinimumHeight(titleLabel->sizeHint().height() + 16);
  }

  // While busy the title gives way to the progress indicator (`replaceTitle`), or the symbol
  // does.
  void setBusy(bool busy, bool replaceTitle) {
    spinner->setVisible(busy);
    if (icon) icon->setVisible(!busy);
    titleLabel->setVisible(!(busy && replaceTitle));
  }

  ui::pane::BusyIndicator* spinner = nullptr;
  QLabel* icon = nullptr;
  QLabel* titleLabel = nullptr;
};

QString borderedStyle(const QColor& text, const QColor& background) {
  return QStringLiteral(
             "QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; }"
             "QPushButton:pressed { background: %3; }"
             "QPushButton:disabled { background: %4; }")
      .arg(background.name(QColor::HexArgb),
           ui::Palette::withOpacity(text, 0.25).name(QColor::HexArgb),
           ui::Palette::withOpacity(text, 0.15).name(QColor::HexArgb),
           ui::pane::disabledColor(background).name(QColor::HexArgb));
}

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

// One of the three login forms. Its texts live only while it is shown.
struct LoginForm {
  QWidget* widget = nullptr;
  QLineEdit* phone = nullptr;
  QLineEdit* code = nullptr;
  QLineEdit* password = nullptr;
  QLineEdit* inviteCode = nullptr;
  QPushButton* sendCode = nullptr;
  LabelledButton* submit = nullptr;

  void clear() {
    for (QLineEdit* edit : {phone, code, password, inviteCode}) {
      if (edit) edit->clear();
    }
  }
};

}  // namespace

class AccountView::Impl {
 public:
  QWidget* loginPanel = nullptr;
  QWidget* loadingView = nullptr;
  QWidget* profileContent = nullptr;

  QButtonGroup* modes = nullptr;
  QStackedWidget* forms = nullptr;
  LoginForm smsForm;
  LoginForm passwordForm;
  LoginForm registerForm;
  ui::pane::ElidedTextLabel* errorLabel = nullptr;
  int shownMode = -1;
  bool loginPanelShown = false;

  Avatar* avatar = nullptr;
  ui::settings_ui::MiddleElidedLabel* nameLabel = nullptr;
  ui::settings_ui::MiddleElidedLabel* contactLabel = nullptr;
  QLabel* createdAtLabel = nullptr;
  QLabel* syncLabel = nullptr;
  LabelledButton* refreshButton = nullptr;
  LabelledButton* logoutButton = nullptr;

  LoginForm* formOf(LoginMode mode) {
    switch (mode) {
      case LoginMode::smsLogin:
        return &smsForm;
      case LoginMode::passwordLogin:
        return &passwordForm;
      case LoginMode::register_:
        return &registerForm;
    }
    return &passwordForm;
  }
};

AccountView::AccountView(QWidget* parent) : AccountView(AccountViewModel::shared(), parent) {}

AccountView::AccountView(AccountViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), impl_(new Impl) {
  setObjectName(QStringLiteral("accountView"));
  Impl& d = *impl_;
  AccountViewModel& model = viewModel_;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(true);
  QPalette background = content->palette();
  background.setColor(QPalette::Window, ui::Palette::controlBackground());
  content->setPalette(background);
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(20, 20, 20, 20);
  page->setSpacing(20);
  scroll->setWidget(content);

  // --- Login panel ---
  d.loginPanel = new QWidget(content);
  d.loginPanel->setObjectName(QStringLiteral("loginPanel"));
  d.loginPanel->setMaximumWidth(320);
  auto* panel = new QVBoxLayout(d.loginPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(16);
  panel->addWidget(symbolLabel(QStringLiteral("person.circle.fill"), 56, accent(), d.loginPanel), 0,
                   Qt::AlignHCenter);
  QLabel* title =
      ui::plainLabel(tr("登录Tolvane"), TextStyles::title2(), primaryText(), d.loginPanel);
  QFont titleFont = TextStyles::title2();
  titleFont.setBold(true);
  title->setFont(titleFont);
  panel->addWidget(title, 0, Qt::AlignHCenter);
  panel->addWidget(ui::plainLabel(tr("登录后可使用智能优化、翻译等功能"), TextStyles::callout(),
                                  secondaryText(), d.loginPanel),
                   0, Qt::AlignHCenter);

  // Mode control: three segments.
  auto* segments = new QWidget(d.loginPanel);
  segments->setObjectName(QStringLiteral("modeControl"));
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  d.modes = new QButtonGroup(this);
  d.modes->setExclusive(true);
  const struct {
    LoginMode mode;
    QString title;
    QString name;
    const char* corners;
  } segmentList[] = {
      {LoginMode::passwordLogin, tr("密码登录"), QStringLiteral("passwordModeButton"),
       "border-top-left-radius: 6px; border-bottom-left-radius: 6px;"},
      {LoginMode::smsLogin, tr("验证码登录"), QStringLiteral("smsModeButton"), ""},
      {LoginMode::register_, tr("注册"), QStringLiteral("registerModeButton"),
       "border-top-right-radius: 6px; border-bottom-right-radius: 6px;"},
  };
  for (const auto& segment : segmentList) {
    auto* button = new QPushButton(segment.title, segments);
    button->setObjectName(segment.name);
    // Each mode shows its own form: the modes are page tabs.
    ui::exposeAsChoice(button, QAccessible::PageTab);
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setFont(TextStyles::system(12));
    button->setMinimumHeight(24);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; %4 }"
                       "QPushButton:checked { background: %5; color: white; }")
            .arg(ui::Palette::controlBackground().name(QColor::HexArgb),
                 ui::Palette::withOpacity(primaryText(), 0.2).name(QColor::HexArgb),
                 primaryText().name(QColor::HexArgb), QString::fromLatin1(segment.corners),
                 accent().name(QColor::HexArgb)));
    d.modes->addButton(button, int(segment.mode));
    segmentRow->addWidget(button);
  }
  connect(d.modes, &QButtonGroup::idClicked, this,
          [this](int id) { viewModel_.setLoginMode(LoginMode(id)); });
  panel->addWidget(segments);

  // Forms.
  d.forms = new QStackedWidget(d.loginPanel);
  const auto makeForm = [&](LoginForm& form, const QString& name, bool hasCode, bool hasPassword,
                            const QString& passwordPlaceholder, bool hasInvite,
                            const QString& submitTitle) {
    form.widget = new QWidget(d.forms);
    form.widget->setObjectName(name);
    auto* stack = new QVBoxLayout(form.widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    form.phone = field(tr("手机号"), QStringLiteral("phoneField"), false, form.widget);
    stack->addWidget(form.phone);
    if (hasCode) {
      auto* codeRow = new QHBoxLayout;
      codeRow->setSpacing(8);
      form.code = field(tr("验证码"), QStringLiteral("codeField"), false, form.widget);
      codeRow->addWidget(form.code, 1);
      form.sendCode = new QPushButton(tr("获取验证码"), form.widget);
      form.sendCode->setObjectName(QStringLiteral("sendCodeButton"));
      form.sendCode->setAutoDefault(false);
      form.sendCode->setFont(TextStyles::system(13));
      form.sendCode->setMinimumHeight(26);
      form.sendCode->setStyleSheet(borderedStyle(primaryText(), ui::Palette::controlBackground()) +
                                   QStringLiteral("QPushButton { padding: 0 10px; }"));
      codeRow->addWidget(form.sendCode);
      stack->addLayout(codeRow);
      connect(form.sendCode, &QPushButton::clicked, this, [this, &form] {
        viewModel_.sendSmsCode(form.phone->text());  // runs on by itself
      });
    }
    if (hasPassword) {
      form.password =
          field(passwordPlaceholder, QStringLiteral("passwordField"), true, form.widget);
      stack->addWidget(form.password);
    }
    if (hasInvite) {
      form.inviteCode =
          field(tr("邀请码（选填）"), QStringLiteral("inviteCodeField"), false, form.widget);
      stack->addWidget(form.inviteCode);
    }
    form.submit = new LabelledButton(submitTitle, QString(), Qt::white, form.widget);
    form.submit->setObjectName(QStringLiteral("submitButton"));
    form.submit->setStyleSheet(borderedStyle(accent(), accent()));
    form.submit->spinner->setColor(Qt::white);
    stack->addWidget(form.submit);
    d.forms->addWidget(form.widget);
  };
  makeForm(d.smsForm, QStringLiteral("smsLoginForm"), true, false, QString(), false, tr("登录"));
  makeForm(d.passwordForm, QStringLiteral("passwordLoginForm"), false, true, tr("密码"), false,
           tr("登录"));
  makeForm(d.registerForm, QStringLiteral("registerForm"), true, true, tr("设置密码（至少6位）"),
           true, tr("注册"));
  connect(d.smsForm.submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = impl_->smsForm;
    viewModel_.smsLogin(form.phone->text(), form.code->text());  // runs on by itself
  });
  connect(d.passwordForm.submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = impl_->passwordForm;
    viewModel_.passwordLogin(form.phone->text(), form.password->text());
  });
  connect(d.registerForm.submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = impl_->registerForm;
    const QString invite = form.inviteCode->text();
    viewModel_.registerAccount(form.phone->text(), form.code->text(), form.password->text(),
                               invite.isEmpty() ? std::nullopt : std::optional<QString>(invite));
  });
  panel->addWidget(d.forms);

  // The service's texts may be long: a few lines of them, the rest in the tooltip.
  d.errorLabel = new ui::pane::ElidedTextLabel(3, d.loginPanel);
  d.errorLabel->setObjectName(QStringLiteral("errorLabel"));
  d.errorLabel->setFont(TextStyles::caption());
  d.errorLabel->setColor(ui::Palette::red());
  d.errorLabel->setAlignment(Qt::AlignHCenter);
  panel->addWidget(d.errorLabel);
  page->addWidget(d.loginPanel, 0, Qt::AlignHCenter);

  // --- Loading view ---
  d.loadingView = new QWidget(content);
  d.loadingView->setObjectName(QStringLiteral("accountLoadingView"));
  auto* loading = new QVBoxLayout(d.loadingView);
  loading->setSpacing(12);
  loading->addStretch(1);
  loading->addWidget(new ui::pane::BusyIndicator(24, d.loadingView), 0, Qt::AlignHCenter);
  loading->addWidget(ui::plainLabel(tr("正在加载账户信息…"), TextStyles::system(13),
                                    secondaryText(), d.loadingView),
                     0, Qt::AlignHCenter);
  loading->addStretch(1);
  d.loadingView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  page->addWidget(d.loadingView, 1);

  // --- Profile ---
  d.profileContent = new QWidget(content);
  d.profileContent->setObjectName(QStringLiteral("profileContent"));
  auto* profile = new QVBoxLayout(d.profileContent);
  profile->setContentsMargins(0, 0, 0, 0);
  profile->setSpacing(20);
  const auto card = [&](QWidget* parent) {
    return new ui::pane::RoundedPanel(10, ui::Palette::controlBackground(),
                                      ui::Palette::withOpacity(ui::Palette::separator(), 0.5), 0.5,
                                      parent);
  };
  ui::pane::RoundedPanel* profileCard = card(d.profileContent);
  profileCard->setObjectName(QStringLiteral("profileCard"));
  auto* profileRow = new QHBoxLayout(profileCard);
  profileRow->setContentsMargins(16, 16, 16, 16);
  profileRow->setSpacing(14);
  d.avatar = new Avatar(profileCard);
  d.avatar->setObjectName(QStringLiteral("avatar"));
  profileRow->addWidget(d.avatar);
  auto* names = new QVBoxLayout;
  names->setSpacing(4);
  QFont nameFont = TextStyles::title3();
  nameFont.setBold(true);
  // Name and contact come from the service: cut to the card's width, whole in the tooltip.
  const auto elidedLabel = [&](const QString& name, const QFont& font, const QColor& color) {
    auto* label = new ui::settings_ui::MiddleElidedLabel(profileCard, Qt::ElideRight);
    label->setObjectName(name);
    label->setFont(font);
    ui::setTextColor(label, color);
    return label;
  };
  d.nameLabel = elidedLabel(QStringLiteral("usernameLabel"), nameFont, primaryText());
  d.contactLabel =
      elidedLabel(QStringLiteral("contactLabel"), TextStyles::system(12), secondaryText());
  names->addWidget(d.nameLabel);
  names->addWidget(d.contactLabel);
  profileRow->addLayout(names, 1);
  profile->addWidget(profileCard);

  ui::pane::RoundedPanel* dateCard = card(d.profileContent);
  dateCard->setObjectName(QStringLiteral("createdAtCard"));
  auto* dateRow = new QHBoxLayout(dateCard);
  dateRow->setContentsMargins(16, 16, 16, 16);
  dateRow->addWidget(symbolLabel(QStringLiteral("calendar"), 14, primaryText(), dateCard));
  dateRow->addWidget(
      ui::plainLabel(tr("注册时间"), TextStyles::headline(), primaryText(), dateCard));
  dateRow->addStretch(1);
  d.createdAtLabel = ui::plainLabel(QString(), TextStyles::system(13), secondaryText(), dateCard);
  d.createdAtLabel->setObjectName(QStringLiteral("createdAtLabel"));
  dateRow->addWidget(d.createdAtLabel);
  profile->addWidget(dateCard);

  d.syncLabel =
      ui::plainLabel(QString(), TextStyles::caption(), ui::Palette::red(), d.profileContent);
  d.syncLabel->setObjectName(QStringLiteral("syncMessageLabel"));
  profile->addWidget(d.syncLabel);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  d.refreshButton = new LabelledButton(tr("刷新"), QStringLiteral("arrow.clockwise"), primaryText(),
                                       d.profileContent);
  d.refreshButton->setObjectName(QStringLiteral("refreshButton"));
  d.refreshButton->setStyleSheet(borderedStyle(primaryText(), ui::Palette::controlBackground()));
  const QColor red = ui::Palette::red();
  d.logoutButton = new LabelledButton(
      tr("退出登录"), QStringLiteral("rectangle.portrait.and.arrow.right"), red, d.profileContent);
  d.logoutButton->setObjectName(QStringLiteral("logoutButton"));
  d.logoutButton->setStyleSheet(borderedStyle(red, ui::Palette::withOpacity(red, 0.08)));
  actions->addWidget(d.refreshButton, 1);
  actions->addWidget(d.logoutButton, 1);
  profile->addLayout(actions);
  page->addWidget(d.profileContent);
  page->addStretch(0);

  connect(d.refreshButton, &QPushButton::clicked, this,
          [this] { viewModel_.refreshAccountInfo(); });  // runs on by itself
  connect(d.logoutButton, &QPushButton::clicked, this,
          [this] { signOut(viewModel_); });  // runs on by itself, never disabled

  for (auto signal :
       {&AccountViewModel::isLoggedInChanged, &AccountViewModel::isLoadingChanged,
        &AccountViewModel::isRefreshingChanged, &AccountViewModel::errorMessageChanged,
        &AccountViewModel::loginModeChanged, &AccountViewModel::smsCountdownChanged,
        &AccountViewModel::displayUsernameChanged, &AccountViewModel::maskedContactChanged,
        &AccountViewModel::createdAtChanged, &AccountViewModel::syncMessageChanged}) {
    connect(&model, signal, this, &AccountView::refresh);
  }
  refresh();
}

AccountView::~AccountView() {
  viewModel_.disconnect(this);
  delete impl_;
  impl_ = nullptr;
}

void AccountView::refresh() {
  if (!impl_) return;
  AccountViewModel& model = viewModel_;
  Impl& d = *impl_;

  const bool signedIn = model.isLoggedIn();
  const bool loading = signedIn && model.isRefreshing() && model.displayUsername().isEmpty();
  d.loginPanel->setVisible(!signedIn);
  d.loadingView->setVisible(loading);
  d.profileContent->setVisible(signedIn && !loading);

  // Login panel. A form's texts are dropped when it is switched away or the panel goes.
  if (d.loginPanelShown && signedIn) {
    for (LoginForm* form : {&d.smsForm, &d.passwordForm, &d.registerForm}) form->clear();
  }
  d.loginPanelShown = !signedIn;
  const int mode = int(model.loginMode());
  if (mode != d.shownMode) {
    if (d.shownMode >= 0) d.formOf(LoginMode(d.shownMode))->clear();
    d.shownMode = mode;
  }
  d.modes->button(mode)->setChecked(true);
  LoginForm* form = d.formOf(model.loginMode());
  d.forms->setCurrentWidget(form->widget);
  d.forms->setFixedHeight(form->widget->sizeHint().height());

  const bool busy = model.isLoading();
  const qint64 countdown = model.smsCountdown();
  for (LoginForm* each : {&d.smsForm, &d.passwordForm, &d.registerForm}) {
    each->submit->setEnabled(!busy);
    each->submit->setBusy(busy, true);
    if (each->sendCode) {
      each->sendCode->setText(countdown > 0 ? tr("%1s").arg(countdown) : tr("获取验证码"));
      each->sendCode->setEnabled(countdown <= 0 && !busy);
    }
  }
  d.errorLabel->setText(model.errorMessage());
  d.errorLabel->setToolTip(ui::plainToolTip(model.errorMessage()));
  d.errorLabel->setVisible(!model.errorMessage().isEmpty());

  // Profile.
  d.avatar->setLetter(firstGrapheme(model.displayUsername()));
  d.nameLabel->setFullText(model.displayUsername());
  const QString contact = model.maskedContact();
  d.contactLabel->setFullText(contact);
  d.contactLabel->setVisible(!contact.isEmpty());
  d.createdAtLabel->setText(model.createdAtText());
  const QString sync = model.syncMessage();
  d.syncLabel->setText(sync);
  d.syncLabel->setVisible(!sync.isEmpty());
  d.refreshButton->setEnabled(!model.isRefreshing());
  d.refreshButton->setBusy(model.isRefreshing(), false);
}

}  // namespace tolvane
