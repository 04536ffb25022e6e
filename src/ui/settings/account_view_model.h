#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <chrono>
#include <optional>

namespace tolvane {

class AppSettings;
class TolvaneApiService;
class UserDictionary;
struct SignInResult;

// The first user-perceived character of a text (a whole emoji or a letter with its combining
// marks); empty for an empty text.
QString firstGrapheme(const QString& text);
// The number of user-perceived characters.
qsizetype graphemeCount(const QString& text);

// The state behind the account section: whether the user is signed in, the four request flows
// of the login forms (SMS code, SMS login, password login, registration) with their progress and
// error text, the countdown after a code was sent, and the profile of the signed-in account.
// After each login, registration and successful refresh it pulls the cloud settings (writing
// style, custom prompt, personal dictionary) into the local stores. Lives on the main thread.
//
// Passwords and SMS codes are handed to the cloud client only: never logged, stored or shown
// (one the service quotes back in its message is masked, whatever its length). A message from
// the service is kept up to 500 UTF-16 units.
class AccountViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoggedIn READ isLoggedIn WRITE setLoggedIn NOTIFY isLoggedInChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
  Q_PROPERTY(LoginMode loginMode READ loginMode WRITE setLoginMode NOTIFY loginModeChanged)
  Q_PROPERTY(qint64 smsCountdown READ smsCountdown NOTIFY smsCountdownChanged)
  Q_PROPERTY(QString displayUsername READ displayUsername NOTIFY displayUsernameChanged)
  Q_PROPERTY(QString displayPhone READ displayPhone NOTIFY displayPhoneChanged)
  Q_PROPERTY(QString displayEmail READ displayEmail NOTIFY displayEmailChanged)
  Q_PROPERTY(QDateTime createdAt READ createdAtValue NOTIFY createdAtChanged)
  Q_PROPERTY(QString maskedContact READ maskedContact NOTIFY maskedContactChanged)
  Q_PROPERTY(QString createdAtText READ createdAtText NOTIFY createdAtChanged)
  Q_PROPERTY(QString syncMessage READ syncMessage NOTIFY syncMessageChanged)

 public:
  // `register_`: "register" is a C++ keyword.
  enum class LoginMode { smsLogin, passwordLogin, register_ };
  Q_ENUM(LoginMode)

  // The one instance, on the shared stores and cloud client; created on first use.
  static AccountViewModel& shared();

  AccountViewModel(AppSettings& settings, TolvaneApiService& api, UserDictionary& dictionary,
                   QObject* parent = nullptr);
  ~AccountViewModel() override;

  AppSettings& settings() const { return settings_; }
  TolvaneApiService& api() const { return api_; }

  bool isLoggedIn() const { return isLoggedIn_; }
  bool isLoading() const { return isLoading_; }
  bool isRefreshing() const { return isRefreshing_; }
  QString errorMessage() const { return errorMessage_; }
  LoginMode loginMode() const { return loginMode_; }
  qint64 smsCountdown() const { return smsCountdown_; }
  bool hasSmsTimer() const { return smsTimer_ != nullptr; }
  QString displayUsername() const { return displayUsername_; }
  QString displayPhone() const { return displayPhone_; }
  QString displayEmail() const { return displayEmail_; }
  std::optional<QDateTime> createdAt() const { return createdAt_; }
  QDateTime createdAtValue() const { return createdAt_.value_or(QDateTime()); }

  // The phone with its middle hidden ("138****8000"), else the e-mail address, else "".
  QString maskedContact() const;
  // The creation date as "yyyy-MM-dd" in the local time zone; "--" without one.
  QString createdAtText() const;
  // Why the cloud settings do not reach this computer or the service (too large for the
  // exchange), one line each; "" while they do.
  QString syncMessage() const;

  void setLoggedIn(bool value);
  void setLoginMode(LoginMode mode);

  QCoro::Task<> refreshAccountInfo();
  QCoro::Task<> sendSmsCode(QString phone);
  QCoro::Task<> smsLogin(QString phone, QString code);
  QCoro::Task<> passwordLogin(QString phone, QString password);
  QCoro::Task<> registerAccount(QString phone, QString code, QString password,
                                std::optional<QString> inviteCode);
  // Empties the profile fields.
  void resetAccountState();

  // The countdown's step (1 s); tests shorten it.
  void setCountdownInterval(std::chrono::milliseconds interval) { countdownInterval_ = interval; }

 signals:
  void isLoggedInChanged();
  void isLoadingChanged();
  void isRefreshingChanged();
  void errorMessageChanged();
  void loginModeChanged();
  void smsCountdownChanged();
  void displayUsernameChanged();
  void displayPhoneChanged();
  void displayEmailChanged();
  void createdAtChanged();
  void maskedContactChanged();
  void syncMessageChanged();

 private:
  void handleAuthChanged();
  void startSmsCountdown();
  QCoro::Task<> pullCloudSettings();
  // Runs one sign-in flow after its validation passed; `secrets` never reach the error text.
  QCoro::Task<bool> runRequest(QCoro::Task<SignInResult> request, QString fallback,
                               QStringList secrets);
  QCoro::Task<> finishSignIn();

  void setLoading(bool value);
  void setRefreshing(bool value);
  void setErrorMessage(const QString& text);
  void setSmsCountdown(qint64 value);
  void setDisplayUsername(const QString& value);
  void setDisplayPhone(const QString& value);
  void setDisplayEmail(const QString& value);
  void setCreatedAt(std::optional<QDateTime> value);

  AppSettings& settings_;
  TolvaneApiService& api_;
  UserDictionary& dictionary_;

  bool isLoggedIn_ = false;
  bool isLoading_ = false;
  bool isRefreshing_ = false;
  QString errorMessage_;
  LoginMode loginMode_ = LoginMode::passwordLogin;
  qint64 smsCountdown_ = 0;
  QTimer* smsTimer_ = nullptr;
  QString displayUsername_;
  QString displayPhone_;
  QString displayEmail_;
  std::optional<QDateTime> createdAt_;
  std::chrono::milliseconds countdownInterval_{1000};
};

}  // namespace tolvane
