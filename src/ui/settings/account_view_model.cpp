/*
 * Holds the account page's state and runs its requests: SMS codes, sign-in, registration, account
 * refresh and pulling cloud settings. Each setter stores its value and always emits its change
 * signal, which AccountView listens to. Requests are QCoro coroutines that check a QPointer to the
 * model after each await, because the model may be gone when a reply arrives. Both an auth-change
 * notification and a successful sign-in lead to refreshAccountInfo, which then copies cloud
 * settings into AppSettings and the user dictionary.
 */
#include "ui/settings/account_view_model.h"

#include <QLocale>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include "cloud/tolvane_api_service.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/text.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "stores/user_dictionary.h"

namespace tolvane {
namespace {

// Marks custom style ids. It is matched case-insensitively in pullCloudSettings.
const QString kCustomStylePrefix = QStringLiteral("custom:");

// The longest error text kept from the service, in UTF-16 units; the page shows a few lines.
constexpr qsizetype kLongestErrorText = 500;

// The way the log shows an optional date: "Optional(2024-05-01 08:30:00 +0000)" or "nil".
QString describeOptionalDate(const std::optional<QDateTime>& date) {
  if (!date) return QStringLiteral("nil");
  // The C locale keeps digits and separators fixed whatever the user's locale. Converting to UTC
  // keeps the fixed +0000 suffix true.
  return QStringLiteral("Optional(%1 +0000)")
      .arg(QLocale::c().toString(date->toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QStringList graphemes(const QString& text) {
  QStringList result;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  // Each boundary closes one grapheme, so a base letter followed by a combining mark comes out as
  // one entry, not two.
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    result.append(text.mid(start, end - start));
    start = end;
  }
  return result;
}

}  // namespace

QString firstGrapheme(const QString& text) {
  if (text.isEmpty()) return QString();
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // If the finder reports no boundary past the start, the whole text is returned rather than an
  // empty string.
  return end <= 0 ? text : text.left(end);
}

qsizetype graphemeCount(const QString& text) {
  return graphemes(text).size();
}

AccountViewModel& AccountViewModel::shared() {
  static AccountViewModel* model =  // lives until the process ends
      new AccountViewModel(AppSettings::shared(), TolvaneApiService::shared(),
                           UserDictionary::shared());
  return *model;
}

AccountViewModel::AccountViewModel(AppSettings& settings, TolvaneApiService& api,
                                   UserDictionary& dictionary, QObject* parent)
    : QObject(parent), settings_(settings), api_(api), dictionary_(dictionary) {
  // Starts from the stored session, before any auth notification has arrived.
  isLoggedIn_ = settings_.isLoggedIn();

  // Each notification is handled on a later turn of the event loop, as its own step.
  NotificationCenter::defaultCenter().addObserver(
      Notifications::authChanged, this, [this](const Notification&) {
        // The model is the context object, so if it is destroyed before the queued call runs, Qt
        // drops that call.
        QMetaObject::invokeMethod(this, &AccountViewModel::handleAuthChanged, Qt::QueuedConnection);
      });

  // maskedContact is derived from both phone and email, so a change to either re-emits
  // maskedContactChanged.
  connect(this, &AccountViewModel::displayPhoneChanged, this,
          &AccountViewModel::maskedContactChanged);
  connect(this, &AccountViewModel::displayEmailChanged, this,
          &AccountViewModel::maskedContactChanged);

  // syncMessage is built from the service's refusal flags, so a change to them re-emits
  // syncMessageChanged.
  connect(&api_, &TolvaneApiService::cloudSettingsRefusalChanged, this,
          &AccountViewModel::syncMessageChanged);

  // A session restored from settings fetches its account info at once; the returned task is not
  // awaited.
  if (isLoggedIn_) refreshAccountInfo();  // runs on by itself
}

AccountViewModel::~AccountViewModel() = default;

// --- Properties ------------------------------------------------------------------------------

void AccountViewModel::setLoggedIn(bool value) {
  // There is no equality check here or in the setters below, so listeners re-run on every set,
  // even when the value is unchanged.
  isLoggedIn_ = value;
  emit isLoggedInChanged();
}

void AccountViewModel::setLoginMode(LoginMode mode) {
  loginMode_ = mode;
  emit loginModeChanged();
}

void AccountViewModel::setLoading(bool value) {
  isLoading_ = value;
  emit isLoadingChanged();
}

void AccountViewModel::setRefreshing(bool value) {
  isRefreshing_ = value;
  emit isRefreshingChanged();
}

void AccountViewModel::setErrorMessage(const QString& text) {
  errorMessage_ = text;
  emit errorMessageChanged();
}

void AccountViewModel::setSmsCountdown(qint64 value) {
  smsCountdown_ = value;
  emit smsCountdownChanged();
}

void AccountViewModel::setDisplayUsername(const QString& value) {
  displayUsername_ = value;
  emit displayUsernameChanged();
}

void AccountViewModel::setDisplayPhone(const QString& value) {
  displayPhone_ = value;
  emit displayPhoneChanged();
}

void AccountViewModel::setDisplayEmail(const QString& value) {
  displayEmail_ = value;
  emit displayEmailChanged();
}

void AccountViewModel::setCreatedAt(std::optional<QDateTime> value) {
  createdAt_ = std::move(value);
  emit createdAtChanged();
}

QString AccountViewModel::maskedContact() const {
  if (!displayPhone_.isEmpty()) {
    const QStringList characters = graphemes(displayPhone_);
    // The phone number wins over email. Below 7 graphemes it is shown whole. For example,
    // "13812345678" becomes "138" + "****" + "5678".
    if (characters.size() < 7) return displayPhone_;
    return characters.mid(0, 3).join(QString()) + QStringLiteral("****") +
           characters.mid(characters.size() - 4).join(QString());
  }
  return displayEmail_;
}

QString AccountViewModel::createdAtText() const {
  if (!createdAt_) return QStringLiteral("--");
  // Shown in local time in a fixed yyyy-MM-dd form, or "--" when no date is known.
  return QLocale::c().toString(createdAt_->toLocalTime(), QStringLiteral("yyyy-MM-dd"));
}

QString AccountViewModel::syncMessage() const {
  QStringList lines;
  if (api_.isCloudSettingsDownloadRefused()) {
    lines << tr("云端设置超过大小上限，未能同步到本机");
  }
  if (api_.isCloudSettingsUploadRefused()) {
    lines << tr("个人词典超过大小上限，未能同步到云端");
  }
  // When both uploads and downloads are refused, the message has two lines.
  return lines.join(QLatin1Char('\n'));
}

void AccountViewModel::resetAccountState() {
  setDisplayUsername(QString());
  setDisplayPhone(QString());
  setDisplayEmail(QString());
  setCreatedAt(std::nullopt);
}

// --- Session ---------------------------------------------------------------------------------

void AccountViewModel::handleAuthChanged() {
  const bool wasLoggedIn = isLoggedIn_;
  setLoggedIn(settings_.isLoggedIn());
  // A refresh starts only on the step from signed out to signed in. Staying signed in does
  // nothing, while any signed-out state empties the profile fields.
  if (isLoggedIn_ && !wasLoggedIn) {
    refreshAccountInfo();  // runs on by itself
  } else if (!isLoggedIn_) {
    resetAccountState();
  }
}

QCoro::Task<> AccountViewModel::refreshAccountInfo() {
  QPointer<AccountViewModel> self(this);
  setRefreshing(true);
  const std::optional<AccountInfo> info = co_await api_.getAccountInfo();
  // If the model was destroyed during the wait, no member is touched.
  if (!self) co_return;

  if (!info) {
    Log::write(QStringLiteral("[Account] refreshAccountInfo: getAccountInfo returned nil"));
    // A failed fetch while settings still hold a session keeps the shown data. Only when settings
    // say signed out is the page reset.
    if (!settings_.isLoggedIn()) {
      setLoggedIn(false);
      resetAccountState();
    }
    setRefreshing(false);
    co_return;
  }

  Log::write(QStringLiteral("[Account] refreshAccountInfo: username=") + info->username +
             QStringLiteral(", createdAt=") + describeOptionalDate(info->createdAt));
  setDisplayUsername(info->username);
  setDisplayPhone(info->phone.value_or(QString()));
  setDisplayEmail(info->email.value_or(QString()));
  setCreatedAt(info->createdAt);
  settings_.setUsername(info->username);

  // isRefreshing stays true until the cloud settings have been pulled, so the refresh button stays
  // busy through both steps.
  co_await pullCloudSettings();
  if (!self) co_return;
  setRefreshing(false);
}

QCoro::Task<> AccountViewModel::pullCloudSettings() {
  // Only the long-lived stores are touched after the wait.
  AppSettings& settings = settings_;
  UserDictionary& dictionary = dictionary_;
  std::optional<CloudSettings> cloud = co_await api_.getCloudSettings();
  if (!cloud) co_return;

  if (cloud->writingStyle && !cloud->writingStyle->isEmpty()) {
    // Preset keys are case-insensitive; a custom prompt id is matched exactly and keeps its case.
    const QString& style = *cloud->writingStyle;
    const bool isCustom = style.startsWith(kCustomStylePrefix, Qt::CaseInsensitive);
    // For example, "Formal" is stored as "formal", while "Custom:AbC" is kept exactly as it came.
    settings.setWritingStyleKey(isCustom ? style : style.toLower());
  }
  if (cloud->customPrompt && !cloud->customPrompt->isEmpty()) {
    settings.setLlmSystemPrompt(*cloud->customPrompt);
  }
  // Empty or missing cloud fields leave the local values untouched.
  if (cloud->dictionaryJson && !cloud->dictionaryJson->isEmpty()) {
    // An unreadable dictionary text is dropped without a trace. The text may hold many thousand
    // words: it is read and merged off this thread.
    co_await dictionary.mergeCloudText(std::move(*cloud->dictionaryJson));
  }
}

// --- Request flows ---------------------------------------------------------------------------

QCoro::Task<bool> AccountViewModel::runRequest(QCoro::Task<SignInResult> request, QString fallback,
                                               QStringList secrets) {
  QPointer<AccountViewModel> self(this);
  setLoading(true);
  // A new request first clears the previous error, so stale text does not stay shown during the
  // wait.
  setErrorMessage(QString());
  const SignInResult result = co_await std::move(request);
  if (!self) co_return false;
  setLoading(false);
  if (result.success) co_return true;

  // The service may quote what it was sent; what the user typed as a secret is never shown,
  // whatever its length. Its texts are cut to what the page can show.
  QString message = result.message.value_or(fallback);
  for (const QString& secret : secrets) {
    // Empty secrets are skipped, because replacing an empty string would put "***" between every
    // character.
    if (!secret.isEmpty()) message.replace(secret, QStringLiteral("***"));
  }
  // The message is cut to 500 UTF-16 units and ends in an ellipsis when longer.
  setErrorMessage(cutWithEllipsis(message, kLongestErrorText));
  co_return false;
}

QCoro::Task<> AccountViewModel::finishSignIn() {
  // The flag is set before the refresh starts, so the view moves from the login panel to the
  // loading view while the name is still empty.
  setLoggedIn(true);
  co_await refreshAccountInfo();
}

QCoro::Task<> AccountViewModel::sendSmsCode(QString phone) {
  const QString stripped = trimmedOfHorizontalBlanks(phone);
  // Only blanks at the ends are trimmed, so " 13812345678 " passes while a space inside the number
  // makes it 12 graphemes and fails.
  if (graphemeCount(stripped) != 11) {
    setErrorMessage(tr("请输入正确的11位手机号"));
    co_return;
  }
  QPointer<AccountViewModel> self(this);
  const QString fallback = tr("发送失败");
  const bool ok = co_await runRequest(api_.sendSmsCode(stripped), fallback, QStringList());
  // The countdown starts only when the code was sent and the model still exists.
  if (ok && self) startSmsCountdown();
}

QCoro::Task<> AccountViewModel::smsLogin(QString phone, QString code) {
  if (phone.isEmpty() || code.isEmpty()) {
    setErrorMessage(tr("请输入手机号和验证码"));
    co_return;
  }
  QPointer<AccountViewModel> self(this);
  const QString fallback = tr("登录失败");
  QStringList secrets;
  secrets << code;
  const bool ok = co_await runRequest(api_.smsLogin(phone, code), fallback, secrets);
  if (ok && self) co_await finishSignIn();
}

QCoro::Task<> AccountViewModel::passwordLogin(QString phone, QString password) {
  if (phone.isEmpty() || password.isEmpty()) {
    setErrorMessage(tr("请输入手机号和密码"));
    co_return;
  }
  QPointer<AccountViewModel> self(this);
  const QString fallback = tr("登录失败");
  QStringList secrets;
  secrets << password;
  const bool ok = co_await runRequest(api_.phonePasswordLogin(phone, password), fallback, secrets);
  if (ok && self) co_await finishSignIn();
}

QCoro::Task<> AccountViewModel::registerAccount(QString phone, QString code, QString password,
                                                std::optional<QString> inviteCode) {
  if (phone.isEmpty() || code.isEmpty() || password.isEmpty()) {
    setErrorMessage(tr("请填写完整信息"));
    co_return;
  }
  // The length is counted in graphemes, and only registration checks it; password sign-in sends
  // any non-empty text.
  if (graphemeCount(password) < 6) {
    setErrorMessage(tr("密码至少6位"));
    co_return;
  }
  QPointer<AccountViewModel> self(this);
  const QString fallback = tr("注册失败");
  QStringList secrets;
  // Both the password and the code are hidden if the service quotes them back.
  secrets << password << code;
  const bool ok =
      co_await runRequest(api_.smsRegister(phone, code, password, inviteCode), fallback, secrets);
  if (ok && self) co_await finishSignIn();
}

// --- Countdown -------------------------------------------------------------------------------

void AccountViewModel::startSmsCountdown() {
  setSmsCountdown(60);
  // Deleting the old timer means a second send restarts the count from 60 instead of running two
  // timers.
  delete smsTimer_;
  smsTimer_ = new QTimer(this);  // a child: it cannot outlive the view model
  smsTimer_->setInterval(countdownInterval_);
  QTimer* timer = smsTimer_;
  connect(timer, &QTimer::timeout, this, [this, timer] {
    setSmsCountdown(smsCountdown_ - 1);
    // At zero the timer stops and is deleted later. smsTimer_ is cleared only if it still points
    // to this timer, since a restart may already have replaced it.
    if (smsCountdown_ <= 0) {
      timer->stop();
      timer->deleteLater();
      if (smsTimer_ == timer) smsTimer_ = nullptr;
    }
  });
  smsTimer_->start();
}

}  // namespace tolvane
