/*
 * Builds the account page of the settings window as one scrolled column with a login panel, a
 * loading view and a profile, and keeps it in step with an AccountViewModel. The build methods
 * create every widget once and keep non-owning pointers in Parts. connectViewModel then ties each
 * model change signal to a show method, which reads the model and updates only its own widgets.
 * The constructor calls every show method once, so the page starts from the model's current state.
 * Clicks go the other way: they call the model's coroutines and never await them.
 */
#include "ui/settings/account_view.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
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
#include "ui/common/text_styles.h"
#include "ui/settings/account_view_model.h"
#include "ui/settings/avatar.h"
#include "ui/settings/labelled_button.h"
#include "ui/settings/login_form.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane {

using ui::Palette::accent;
using ui::Palette::primaryText;
using ui::Palette::secondaryText;
using ui::pane::symbolLabel;
namespace TextStyles = ui::TextStyles;
using LoginMode = AccountViewModel::LoginMode;

namespace {

// Sign-out: tell the service while the token is still present, then end the local session
// whatever it answered. Runs to its end even when the page is gone.
QCoro::Task<> signOut(AccountViewModel& model) {
  co_await model.api().logout();
  // The logout result is not checked, so the local session is always cleared. Clearing the flag
  // hides the profile through showSession before resetAccountState empties the name and contact
  // fields.
  model.settings().clearSession();
  model.setLoggedIn(false);
  model.resetAccountState();
}

// A card of the profile: a rounded panel in the control colour with a faint outline.
ui::pane::RoundedPanel* profileCard(QWidget* parent) {
  // A radius of 10, the control fill, and the separator colour at half opacity for the outline,
  // with a further 0.5 passed as RoundedPanel takes it.
  return new ui::pane::RoundedPanel(10, ui::Palette::controlBackground(),
                                    ui::Palette::withOpacity(ui::Palette::separator(), 0.5), 0.5,
                                    parent);
}

}  // namespace

// Qt parents own these widgets; Parts only points at them. The pointers stay null until the build
// methods run, so the show methods may only be called after the constructor has built all three
// sections.
struct AccountView::Parts {
  QWidget* loginPanel = nullptr;
  QWidget* loadingView = nullptr;
  QWidget* profileContent = nullptr;

  // Login panel.
  QButtonGroup* modes = nullptr;
  QStackedWidget* forms = nullptr;
  LoginForm* smsForm = nullptr;
  LoginForm* passwordForm = nullptr;
  LoginForm* registerForm = nullptr;
  ui::pane::ElidedTextLabel* errorLabel = nullptr;
  // -1 means no form has been shown yet, so the first showLoginMode has nothing to clear.
  int shownMode = -1;
  // Whether the login panel was visible at the last showSession. It lets the forms be cleared only
  // on the step from signed out to signed in.
  bool loginPanelShown = false;

  // Profile.
  Avatar* avatar = nullptr;
  ui::settings_ui::MiddleElidedLabel* nameLabel = nullptr;
  ui::settings_ui::MiddleElidedLabel* contactLabel = nullptr;
  QLabel* createdAtLabel = nullptr;
  QLabel* syncLabel = nullptr;
  LabelledButton* refreshButton = nullptr;
  LabelledButton* logoutButton = nullptr;

  // Each enumerator has its own case. The trailing return handles an int cast to LoginMode that
  // matches none of them, and falls back to the password form.
  LoginForm* formOf(LoginMode mode) const {
    switch (mode) {
      case LoginMode::smsLogin:
        return smsForm;
      case LoginMode::passwordLogin:
        return passwordForm;
      case LoginMode::register_:
        return registerForm;
    }
    return passwordForm;
  }
  // Used wherever a change must reach all three forms, such as busy state, code buttons or
  // clearing.
  QList<LoginForm*> allForms() const { return {smsForm, passwordForm, registerForm}; }
};

// Uses the process-wide model, so several views built this way share one state.
AccountView::AccountView(QWidget* parent) : AccountView(AccountViewModel::shared(), parent) {}

// viewModel_ is a reference, so the model must outlive this view.
AccountView::AccountView(AccountViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), d_(std::make_unique<Parts>()) {
  setObjectName(QStringLiteral("accountView"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  // The content is filled with the control colour, so the scroll area never shows a different
  // colour behind the sections.
  content->setAutoFillBackground(true);
  QPalette background = content->palette();
  background.setColor(QPalette::Window, ui::Palette::controlBackground());
  content->setPalette(background);
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(20, 20, 20, 20);
  page->setSpacing(20);
  scroll->setWidget(content);

  // showSession keeps only one of these three sections visible at a time. The loading view gets
  // stretch 1 so it fills the height and its stretches centre the spinner vertically.
  page->addWidget(buildLoginPanel(content), 0, Qt::AlignHCenter);
  page->addWidget(buildLoadingView(content), 1);
  page->addWidget(buildProfile(content));
  page->addStretch(0);

  // The show methods need the mode buttons, forms and labels built above. After these first calls,
  // later changes arrive only through the signals connected here.
  connectViewModel();
  showSession();
  showLoginMode();
  showBusy();
  showCodeButtons();
  showError();
  showName();
  showContact();
  showCreatedAt();
  showSyncMessage();
  showRefreshing();
}

AccountView::~AccountView() {
  // The body runs before d_ is destroyed. Dropping the connections here keeps a signal from the
  // shared model from reaching a show method once Parts is gone. The base QObject would only drop
  // them later.
  viewModel_.disconnect(this);
}

QWidget* AccountView::buildLoginPanel(QWidget* content) {
  Parts& d = *d_;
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
  panel->addWidget(buildModeControl(d.loginPanel));

  d.forms = new QStackedWidget(d.loginPanel);
  d.smsForm = new LoginForm(LoginMode::smsLogin, d.forms);
  d.passwordForm = new LoginForm(LoginMode::passwordLogin, d.forms);
  d.registerForm = new LoginForm(LoginMode::register_, d.forms);
  for (LoginForm* form : d.allForms()) {
    d.forms->addWidget(form);
    // Only forms that have a send-code button get this connection. The phone text is read when the
    // button is clicked, not when the connection is made.
    if (form->sendCode) {
      connect(form->sendCode, &QPushButton::clicked, this, [this, form] {
        viewModel_.sendSmsCode(form->phone->text());  // runs on by itself
      });
    }
  }
  connect(d.smsForm->submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = *d_->smsForm;
    viewModel_.smsLogin(form.phone->text(), form.code->text());  // runs on by itself
  });
  connect(d.passwordForm->submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = *d_->passwordForm;
    viewModel_.passwordLogin(form.phone->text(), form.password->text());
  });
  connect(d.registerForm->submit, &QPushButton::clicked, this, [this] {
    const LoginForm& form = *d_->registerForm;
    // An empty invite field becomes nullopt, so the service is sent no invite code at all.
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
  return d.loginPanel;
}

QWidget* AccountView::buildModeControl(QWidget* panel) {
  // Three segments.
  auto* segments = new QWidget(panel);
  segments->setObjectName(QStringLiteral("modeControl"));
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  // The group is parented to the view, not to the segment row. With exclusive set, checking one
  // segment unchecks the other two.
  d_->modes = new QButtonGroup(this);
  d_->modes->setExclusive(true);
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
    // %4 adds each segment's own corner radii, so only the outer ends of the row are rounded and
    // the middle segment stays square. A checked segment takes the accent colour with white text.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid %2; color: %3; %4 }"
                       "QPushButton:checked { background: %5; color: white; }")
            .arg(ui::Palette::controlBackground().name(QColor::HexArgb),
                 ui::Palette::withOpacity(primaryText(), 0.2).name(QColor::HexArgb),
                 primaryText().name(QColor::HexArgb), QString::fromLatin1(segment.corners),
                 accent().name(QColor::HexArgb)));
    // Each button's id is its LoginMode value. idClicked therefore hands the mode straight to the
    // model, and showLoginMode finds the button again with button(int(mode)).
    d_->modes->addButton(button, int(segment.mode));
    segmentRow->addWidget(button);
  }
  // A click does not switch forms here. The model emits loginModeChanged, and showLoginMode then
  // switches, so the shown form always follows the model's mode.
  connect(d_->modes, &QButtonGroup::idClicked, this,
          [this](int id) { viewModel_.setLoginMode(LoginMode(id)); });
  return segments;
}

QWidget* AccountView::buildLoadingView(QWidget* content) {
  d_->loadingView = new QWidget(content);
  QWidget* view = d_->loadingView;
  view->setObjectName(QStringLiteral("accountLoadingView"));
  auto* loading = new QVBoxLayout(view);
  loading->setSpacing(12);
  loading->addStretch(1);
  loading->addWidget(new ui::pane::BusyIndicator(24, view), 0, Qt::AlignHCenter);
  loading->addWidget(
      ui::plainLabel(tr("正在加载账户信息…"), TextStyles::system(13), secondaryText(), view), 0,
      Qt::AlignHCenter);
  loading->addStretch(1);
  // Expanding both ways, together with its stretch in the page layout, lets the loading view take
  // the free height.
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return view;
}

QWidget* AccountView::buildProfile(QWidget* content) {
  Parts& d = *d_;
  d.profileContent = new QWidget(content);
  d.profileContent->setObjectName(QStringLiteral("profileContent"));
  auto* profile = new QVBoxLayout(d.profileContent);
  profile->setContentsMargins(0, 0, 0, 0);
  profile->setSpacing(20);

  ui::pane::RoundedPanel* nameCard = profileCard(d.profileContent);
  nameCard->setObjectName(QStringLiteral("profileCard"));
  auto* profileRow = new QHBoxLayout(nameCard);
  profileRow->setContentsMargins(16, 16, 16, 16);
  profileRow->setSpacing(14);
  d.avatar = new Avatar(nameCard);
  d.avatar->setObjectName(QStringLiteral("avatar"));
  profileRow->addWidget(d.avatar);
  auto* names = new QVBoxLayout;
  names->setSpacing(4);
  QFont nameFont = TextStyles::title3();
  nameFont.setBold(true);
  // Name and contact come from the service: cut to the card's width, whole in the tooltip.
  const auto elidedLabel = [&](const QString& name, const QFont& font, const QColor& color) {
    auto* label = new ui::settings_ui::MiddleElidedLabel(nameCard, Qt::ElideRight);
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
  profile->addWidget(nameCard);

  ui::pane::RoundedPanel* dateCard = profileCard(d.profileContent);
  dateCard->setObjectName(QStringLiteral("createdAtCard"));
  auto* dateRow = new QHBoxLayout(dateCard);
  dateRow->setContentsMargins(16, 16, 16, 16);
  dateRow->addWidget(symbolLabel(QStringLiteral("calendar"), 14, primaryText(), dateCard));
  dateRow->addWidget(
      ui::plainLabel(tr("注册时间"), TextStyles::headline(), primaryText(), dateCard));
  dateRow->addStretch(1);
  // Starts empty; showCreatedAt fills it from the model, with "--" when there is no date.
  d.createdAtLabel = ui::plainLabel(QString(), TextStyles::system(13), secondaryText(), dateCard);
  d.createdAtLabel->setObjectName(QStringLiteral("createdAtLabel"));
  dateRow->addWidget(d.createdAtLabel);
  profile->addWidget(dateCard);

  // Red text, hidden by showSyncMessage whenever the model has no sync message.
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
  // Equal stretch gives both buttons half of the row.
  actions->addWidget(d.refreshButton, 1);
  actions->addWidget(d.logoutButton, 1);
  profile->addLayout(actions);

  connect(d.refreshButton, &QPushButton::clicked, this,
          [this] { viewModel_.refreshAccountInfo(); });  // runs on by itself
  // signOut holds the model by reference and is not tied to this view. Each click starts another
  // sign-out.
  connect(d.logoutButton, &QPushButton::clicked, this,
          [this] { signOut(viewModel_); });  // runs on by itself, never disabled
  return d.profileContent;
}

void AccountView::connectViewModel() {
  using Model = AccountViewModel;
  Model* model = &viewModel_;
  // Each change updates only what shows it.
  for (auto signal :
       {&Model::isLoggedInChanged, &Model::isRefreshingChanged, &Model::displayUsernameChanged}) {
    connect(model, signal, this, &AccountView::showSession);
  }
  connect(model, &Model::loginModeChanged, this, &AccountView::showLoginMode);
  connect(model, &Model::isLoadingChanged, this, &AccountView::showBusy);
  // The code buttons depend on both the countdown and the loading flag, so either change redraws
  // them.
  for (auto signal : {&Model::isLoadingChanged, &Model::smsCountdownChanged}) {
    connect(model, signal, this, &AccountView::showCodeButtons);
  }
  connect(model, &Model::errorMessageChanged, this, &AccountView::showError);
  connect(model, &Model::displayUsernameChanged, this, &AccountView::showName);
  connect(model, &Model::maskedContactChanged, this, &AccountView::showContact);
  connect(model, &Model::createdAtChanged, this, &AccountView::showCreatedAt);
  connect(model, &Model::syncMessageChanged, this, &AccountView::showSyncMessage);
  connect(model, &Model::isRefreshingChanged, this, &AccountView::showRefreshing);
}

void AccountView::showSession() {
  const AccountViewModel& model = viewModel_;
  Parts& d = *d_;
  const bool signedIn = model.isLoggedIn();
  // The loading view shows only while signed in, refreshing and still without a name. After a
  // fresh sign-in the name is empty and the spinner shows. A later refresh keeps the profile
  // visible and only makes the refresh button busy.
  const bool loading = signedIn && model.isRefreshing() && model.displayUsername().isEmpty();
  d.loginPanel->setVisible(!signedIn);
  d.loadingView->setVisible(loading);
  d.profileContent->setVisible(signedIn && !loading);

  // A form's texts are dropped when the panel goes (and when it is switched away).
  if (d.loginPanelShown && signedIn) {
    for (LoginForm* form : d.allForms()) form->clear();
  }
  d.loginPanelShown = !signedIn;
}

void AccountView::showLoginMode() {
  Parts& d = *d_;
  const LoginMode mode = viewModel_.loginMode();
  if (int(mode) != d.shownMode) {
    // Only the form being left is cleared, so switching modes drops typed text. Re-running for the
    // same mode keeps it.
    if (d.shownMode >= 0) d.formOf(LoginMode(d.shownMode))->clear();
    d.shownMode = int(mode);
  }
  // Checked from the model's side as well, so a mode set by the model and not by a click still
  // moves the segment.
  d.modes->button(int(mode))->setChecked(true);
  LoginForm* form = d.formOf(mode);
  d.forms->setCurrentWidget(form);
  // A QStackedWidget sizes itself to its tallest page. Fixing the height to the current form keeps
  // a short form from leaving empty space below it.
  d.forms->setFixedHeight(form->sizeHint().height());
}

void AccountView::showBusy() {
  for (LoginForm* form : d_->allForms()) form->showBusy(viewModel_.isLoading());
}

void AccountView::showCodeButtons() {
  for (LoginForm* form : d_->allForms()) {
    form->showCodeButton(viewModel_.smsCountdown(), viewModel_.isLoading());
  }
}

void AccountView::showError() {
  const QString message = viewModel_.errorMessage();
  d_->errorLabel->setText(message);
  // The label shows at most three lines; the tooltip carries the whole message. Hiding the label
  // when the message is empty keeps its space out of the panel.
  d_->errorLabel->setToolTip(ui::plainToolTip(message));
  d_->errorLabel->setVisible(!message.isEmpty());
}

void AccountView::showName() {
  const QString name = viewModel_.displayUsername();
  // The avatar shows the first user-perceived character of the name. An empty name gives an empty
  // letter.
  d_->avatar->setLetter(firstGrapheme(name));
  d_->nameLabel->setFullText(name);
}

void AccountView::showContact() {
  const QString contact = viewModel_.maskedContact();
  d_->contactLabel->setFullText(contact);
  d_->contactLabel->setVisible(!contact.isEmpty());
}

void AccountView::showCreatedAt() {
  d_->createdAtLabel->setText(viewModel_.createdAtText());
}

void AccountView::showSyncMessage() {
  const QString sync = viewModel_.syncMessage();
  d_->syncLabel->setText(sync);
  d_->syncLabel->setVisible(!sync.isEmpty());
}

void AccountView::showRefreshing() {
  const bool refreshing = viewModel_.isRefreshing();
  d_->refreshButton->setEnabled(!refreshing);
  d_->refreshButton->setBusy(refreshing, false);
}

}  // namespace tolvane
