/*
 * Drives the account page and its view model against the fixture's fake cloud server. It covers
 * password, SMS and registration sign-in, input checks, the shared code countdown, the profile
 * built from the account answer, how error texts are cut and drawn, refused settings sync,
 * sign-out, session changes, and merging cloud settings into the local stores. makeModel or
 * showView creates the model when first needed, and the view is built over whatever model exists.
 * Tests set one-shot failures, delays and drips per route, then wait on the model's flags before
 * checking widgets, logs and stored settings.
 */
#include <QAccessible>
#include <QDate>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "settings_pages_fixture.h"
#include "support/main_loop_watchdog.h"
#include "ui/common/palette.h"
#include "ui/common/plain_label.h"
#include "ui/settings/account_view.h"
#include "ui/settings/account_view_model.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using LoginMode = AccountViewModel::LoginMode;

// These values are later searched for in logs and files, so they must appear nowhere but in
// request bodies.
constexpr const char* kPhone = "13812345678";
constexpr const char* kPassword = "Secret-42";

class AccountTest : public SettingsPagesTest {
 protected:
  // The view goes first, then any login or refresh still running is awaited and the loop spun
  // briefly, so pending work does not reach the model or the stores after they are gone.
  ~AccountTest() override {
    view.reset();
    if (vm) waitUntil([&] { return !vm->isLoading() && !vm->isRefreshing(); });
    waitUntil([] { return false; }, 30ms);
  }

  AccountViewModel& makeModel() {
    vm = std::make_unique<AccountViewModel>(settings, api, dictionary);
    // A 10 ms tick keeps the SMS countdown short; a test may set another interval afterwards.
    vm->setCountdownInterval(10ms);
    return *vm;
  }
  AccountView& showView() {
    // Reuses a model made earlier, so a test can drive the model before showing the page.
    if (!vm) makeModel();
    view = std::make_unique<AccountView>(*vm);
    view->resize(460, 560);
    view->show();
    return *view;
  }
  // The form of the current mode.
  QWidget& form() {
    // The login forms sit on one stacked widget whose current page is the form of the active mode;
    // switching mode changes what this returns.
    auto* forms = view->findChild<QStackedWidget*>();
    return *forms->currentWidget();
  }
  void type(const QString& field, const QString& text) {
    auto* edit = child<QLineEdit>(form(), field);
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
  }
  // Waits for the signed-in state and for the account refresh to end, so the profile fields hold
  // the account answer.
  bool signedInAndLoaded() {
    return waitUntil([&] { return vm->isLoggedIn() && !vm->isRefreshing(); });
  }
  // Every button shown lies wholly inside the page.
  void expectButtonsInside(const QWidget& page) {
    // Counts only buttons visible within the page. Each button's rectangle is mapped into page
    // coordinates and must lie wholly inside the page. At least one must be seen, so an empty page
    // cannot pass.
    int seen = 0;
    for (const QAbstractButton* button : page.findChildren<QAbstractButton*>()) {
      if (!button->isVisibleTo(&page)) continue;
      ++seen;
      const QRect area(button->mapTo(&page, QPoint(0, 0)), button->size());
      EXPECT_TRUE(page.rect().contains(area))
          << button->objectName().toStdString() << " at " << area.x() << "," << area.y() << " "
          << area.width() << "x" << area.height();
    }
    EXPECT_GT(seen, 0);
  }

  std::unique_ptr<AccountViewModel> vm;
  std::unique_ptr<AccountView> view;
};

TEST_F(AccountTest, PasswordLoginShowsTheProfile) {
  server.addAccount(kPhone, kPassword);
  AccountView& page = showView();
  EXPECT_TRUE(shown(page, "loginPanel"));
  EXPECT_EQ(form().objectName(), "passwordLoginForm");
  type("phoneField", kPhone);
  type("passwordField", kPassword);
  saveScreenshot(page, "account_password_form");

  click(form(), "submitButton");
  // Right after the click, before any answer, the model is loading and the submit button is
  // disabled.
  EXPECT_TRUE(vm->isLoading());
  EXPECT_FALSE(child<QAbstractButton>(form(), "submitButton")->isEnabled());
  ASSERT_TRUE(signedInAndLoaded());

  // The first login request carries the typed phone and password as JSON fields.
  const auto request = server.requests("POST", "/api/v1/auth/phone/login").front().json();
  EXPECT_EQ(request["phone"], kPhone);
  EXPECT_EQ(request["password"], kPassword);
  EXPECT_FALSE(settings.authToken().isEmpty());
  EXPECT_TRUE(shown(page, "profileContent"));
  EXPECT_FALSE(shown(page, "loginPanel"));
  // The fallback username ends with the phone's last four digits; the contact keeps the first
  // three and last four, as in 138****5678.
  EXPECT_EQ(labelText(page, "usernameLabel"), "用户5678");
  EXPECT_EQ(labelText(page, "contactLabel"), "138****5678");
  // The creation date is shown as yyyy-MM-dd and is expected to be today.
  EXPECT_EQ(labelText(page, "createdAtLabel"),
            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
  EXPECT_EQ(settings.username(), "用户5678");
  saveScreenshot(page, "account_profile_signed_in");

  // The password went to the service only.
  EXPECT_FALSE(anyLogLineContains(kPassword));
  EXPECT_FALSE(anyFileContains(kPassword));
}

TEST_F(AccountTest, ServerRefusalsShowTheServersMessageWithoutTheSecret) {
  server.addAccount(kPhone, kPassword);
  AccountView& page = showView();
  type("phoneField", kPhone);
  type("passwordField", "wrong-password");
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->errorMessage().isEmpty(); }));
  EXPECT_EQ(vm->errorMessage(), "手机号或密码错误");
  EXPECT_TRUE(shown(page, "errorLabel"));
  EXPECT_FALSE(vm->isLoggedIn());
  saveScreenshot(page, "account_password_error");

  // A service that quotes the password back, and one without a message.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 400,
                        R"({"detail":"密码 wrong-password 不正确"})", 1);
  // Each one-shot failure answers only the next request; later requests go back to the fake
  // account logic.
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoading(); }));
  // A server detail that quotes the password has it replaced by three asterisks: here for a
  // 14-character password, below for a 3-character one.
  EXPECT_EQ(vm->errorMessage(), "密码 *** 不正确");
  // Whatever the length of the secret.
  type("passwordField", "abc");
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 400, R"({"detail":"密码 abc 不正确"})",
                        1);
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoading(); }));
  EXPECT_EQ(vm->errorMessage(), "密码 *** 不正确");
  // A 503 with a body that is not JSON has no detail to show, so the message falls back to a fixed
  // text carrying the status code.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 503, "busy", 1);
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return vm->errorMessage() == "登录失败 (503)"; }));
  EXPECT_FALSE(anyLogLineContains("wrong-password"));
  EXPECT_FALSE(anyFileContains("wrong-password"));
}

TEST_F(AccountTest, InvalidInputSetsTheFlowsTextAndSendsNothing) {
  AccountViewModel& model = makeModel();
  const struct {
    std::function<QCoro::Task<>()> flow;
    const char* message;
  } cases[] = {
      {[&] { return model.sendSmsCode("1381234567"); }, "请输入正确的11位手机号"},
      {[&] { return model.sendSmsCode("138123456789"); }, "请输入正确的11位手机号"},
      {[&] { return model.smsLogin(kPhone, ""); }, "请输入手机号和验证码"},
      {[&] { return model.passwordLogin("", kPassword); }, "请输入手机号和密码"},
      {[&] { return model.registerAccount("", "123456", "secret1", std::nullopt); },
       "请填写完整信息"},
      {[&] { return model.registerAccount(kPhone, "123456", "12345", std::nullopt); },
       "密码至少6位"},
  };
  // Each flow checks its input before any request. Phones of 10 or 12 digits, an empty code, an
  // empty phone, an incomplete registration and a 5-character password are all refused, loading
  // ends, and the server sees no request at all.
  for (const auto& c : cases) {
    QCoro::waitFor(c.flow());
    EXPECT_EQ(model.errorMessage(), QString::fromUtf8(c.message));
    EXPECT_FALSE(model.isLoading());
  }
  EXPECT_EQ(server.requestCount(FakeCloudServer::kAny, FakeCloudServer::kAny), 0);

  // Spaces around the number are stripped; letters pass the length check.
  QCoro::waitFor(model.sendSmsCode(" \t13812345678 "));
  // The sent phone equals the constant, so both spaces and the tab were trimmed.
  EXPECT_EQ(server.requests("POST", "/api/v1/auth/sms/send").back().json()["phone"], kPhone);
  EXPECT_EQ(model.errorMessage(), "");
  QCoro::waitFor(model.sendSmsCode("abcdefghijk"));
  // Eleven letters are sent too: a second send request reaches the server.
  EXPECT_EQ(server.requestCount("POST", "/api/v1/auth/sms/send"), 2);
}

TEST_F(AccountTest, ACodeRequestStartsTheCountdownSharedByBothCodeForms) {
  server.setFixedSmsCode("246810");
  AccountView& page = showView();
  // A longer tick keeps the countdown running long enough to watch it on the SMS form and then on
  // the register form.
  vm->setCountdownInterval(40ms);
  click(page, "smsModeButton");
  ASSERT_EQ(form().objectName(), "smsLoginForm");
  type("phoneField", kPhone);
  click(form(), "sendCodeButton");
  ASSERT_TRUE(waitUntil([&] { return vm->smsCountdown() > 0; }));
  EXPECT_TRUE(vm->hasSmsTimer());
  auto* send = child<QAbstractButton>(form(), "sendCodeButton");
  EXPECT_FALSE(send->isEnabled());
  // While counting, the send button is disabled and its label ends with a seconds suffix.
  EXPECT_TRUE(send->text().endsWith("s"));
  saveScreenshot(page, "account_sms_countdown");

  click(page, "registerModeButton");
  EXPECT_EQ(child<QLineEdit>(form(), "phoneField")->text(), "") << "a new form starts empty";
  // The register form is new and empty, yet its send button is disabled too: the countdown belongs
  // to the model, not to a form.
  EXPECT_FALSE(child<QAbstractButton>(form(), "sendCodeButton")->isEnabled());
  // With 40 ms ticks the countdown reaches zero well within the 10 s wait; the timer is then gone
  // and the button shows its normal label again.
  ASSERT_TRUE(waitUntil([&] { return vm->smsCountdown() == 0; }, 10s));
  EXPECT_FALSE(vm->hasSmsTimer());
  send = child<QAbstractButton>(form(), "sendCodeButton");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_EQ(send->text(), "获取验证码");
}

TEST_F(AccountTest, SmsLoginSignsIn) {
  server.addAccount(kPhone, kPassword);
  server.setFixedSmsCode("246810");
  AccountViewModel& model = makeModel();
  model.setLoginMode(LoginMode::smsLogin);
  // A wrong code is refused with the server's message before the right one signs in; the login
  // mode stays on SMS and the code is never logged.
  QCoro::waitFor(model.smsLogin(kPhone, "000000"));
  EXPECT_EQ(model.errorMessage(), "验证码错误或已过期");
  QCoro::waitFor(model.smsLogin(kPhone, "246810"));
  EXPECT_TRUE(model.isLoggedIn());
  EXPECT_EQ(model.displayUsername(), "用户5678");
  EXPECT_EQ(model.loginMode(), LoginMode::smsLogin);
  EXPECT_FALSE(anyLogLineContains("246810"));
}

TEST_F(AccountTest, RegistrationSendsTheInviteCodeOnlyWhenOneWasTyped) {
  server.setFixedSmsCode("246810");
  AccountView& page = showView();
  click(page, "registerModeButton");
  type("phoneField", kPhone);
  type("codeField", "111111");
  type("passwordField", "abcdef");
  click(form(), "submitButton");
  // The first attempt uses a wrong code, so registration fails with the server's message and no
  // session.
  ASSERT_TRUE(waitUntil([&] { return !vm->errorMessage().isEmpty(); }));
  EXPECT_EQ(vm->errorMessage(), "验证码错误或已过期");
  saveScreenshot(page, "account_register_error");

  type("codeField", "246810");
  click(form(), "submitButton");
  ASSERT_TRUE(signedInAndLoaded());
  // With the invite field left empty, the registration body has no invite_code key at all.
  EXPECT_FALSE(
      server.requests("POST", "/api/v1/auth/sms/register").back().json().contains("invite_code"));
  EXPECT_EQ(vm->errorMessage(), "");

  // With a code typed, even of spaces only, it is sent unchanged.
  settings.clearSession();
  // Clearing the stored session signs the model out too; only then does registration start again
  // on a fresh form.
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoggedIn(); }));
  click(page, "registerModeButton");
  type("phoneField", "13900001111");
  type("codeField", "246810");
  type("passwordField", "abcdef");
  type("inviteCodeField", "  ");
  click(form(), "submitButton");
  ASSERT_TRUE(signedInAndLoaded());
  // Unlike the phone number, the invite code is not trimmed: two spaces go out as two spaces.
  EXPECT_EQ(server.requests("POST", "/api/v1/auth/sms/register").back().json()["invite_code"],
            "  ");
}

TEST_F(AccountTest, EachLoginFormShowsItsValidationError) {
  AccountView& page = showView();
  const struct {
    const char* mode;
    const char* screenshot;
    const char* message;
  } cases[] = {{"smsModeButton", "account_sms_error", "请输入手机号和验证码"},
               {"registerModeButton", "account_register_validation", "请填写完整信息"},
               {"passwordModeButton", "account_password_validation", "请输入手机号和密码"}};
  // Each mode's empty form fails its own check, and the error label shows that exact text.
  for (const auto& c : cases) {
    click(page, c.mode);
    click(form(), "submitButton");
    ASSERT_TRUE(waitUntil([&] { return vm->errorMessage() == QString::fromUtf8(c.message); }));
    EXPECT_EQ(child<ui::pane::ElidedTextLabel>(page, "errorLabel")->text(),
              QString::fromUtf8(c.message));
    saveScreenshot(page, c.screenshot);
  }
}

TEST_F(AccountTest, TheProfileShowsWhatTheAccountAnswerHolds) {
  signIn();
  // The cases are a decomposed accented name, a name starting with an emoji joined by zero-width
  // joiners, a 7-digit phone, a 6-digit phone, and no contact. A 7-digit phone is masked as
  // 123****4567 and 6 digits are shown unmasked. With a null phone, the email is shown as it is.
  const struct {
    const char* body;
    const char* name;
    const char* letter;
    const char* contact;
  } cases[] = {
      {R"({"username":"e\u0301mile","email":"e@example.org","phone":null})", "émile", "é",
       "e@example.org"},
      {R"({"username":"👩‍💻 dev","phone":"1234567"})", "👩‍💻 dev", "👩‍💻",
       "123****4567"},
      {R"({"username":"amy","phone":"123456"})", "amy", "a", "123456"},
      {R"({"username":"bo"})", "bo", "b", ""},
  };
  AccountView& page = showView();
  ASSERT_TRUE(signedInAndLoaded());
  for (const auto& c : cases) {
    // A status-200 one-shot serves the chosen body as the answer to the next account refresh.
    server.failWithStatus("GET", "/api/v1/auth/account", 200, c.body, 1);
    click(page, "refreshButton");
    ASSERT_TRUE(waitUntil([&] { return !vm->isRefreshing(); }));
    // Names are compared after NFC, so a decomposed e plus accent equals the composed letter
    // however the model stores it.
    const auto nfc = [](const QString& text) {
      return text.normalized(QString::NormalizationForm_C);
    };
    EXPECT_EQ(nfc(vm->displayUsername()), nfc(QString::fromUtf8(c.name)));
    // The first grapheme keeps a whole cluster, such as the e with its accent or the joined emoji,
    // as one letter.
    EXPECT_EQ(nfc(firstGrapheme(vm->displayUsername())), nfc(QString::fromUtf8(c.letter)));
    EXPECT_EQ(vm->maskedContact(), QString::fromUtf8(c.contact));
    EXPECT_EQ(shown(page, "contactLabel"), *c.contact != '\0');
    // None of these answers holds a creation date, so the placeholder -- is shown.
    EXPECT_EQ(vm->createdAtText(), "--");
  }
  saveScreenshot(page, "account_profile_no_contact");
}

TEST_F(AccountTest, LongOrOddTextsLeaveEveryButtonOnThePage) {
  signIn();
  // A 10 000-character name and an email of over 5000 characters overflow any label width.
  const QString name = QString(10000, QChar(0x540D));  // 名
  const QString email = QString(5000, 'm') + "@example.org";
  server.failWithStatus(
      "GET", "/api/v1/auth/account", 200,
      nlohmann::json{{"username", name.toStdString()}, {"email", email.toStdString()}}.dump(), 1);
  AccountView& page = showView();
  ASSERT_TRUE(signedInAndLoaded());
  ASSERT_EQ(vm->displayUsername(), name);
  expectButtonsInside(page);
  saveScreenshot(page, "account_profile_long_texts");
  for (const char* label : {"usernameLabel", "contactLabel"}) {
    const auto* shown = child<ui::settings_ui::MiddleElidedLabel>(page, label);
    ASSERT_NE(shown, nullptr);
    // Plain-text format keeps markup in a name from being rendered.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << label;
    EXPECT_LE(shown->width(), page.width());
    // The tooltip holds as much of the text as a tooltip can show, then "…", in lines.
    const QString tip = toolTipAsShown(*shown).remove(u'\n');
    // With line breaks removed, the tooltip runs past 300 characters, matches the start of the
    // full text up to its last character, and ends with an ellipsis.
    EXPECT_TRUE(tip.size() > 300 && shown->fullText().startsWith(tip.chopped(1))) << label;
    EXPECT_TRUE(tip.endsWith(QChar(0x2026))) << label;
  }

  // Markup and line breaks are shown as they are, in the label and in its tooltip.
  const QString markup = QStringLiteral("<h1>HUGE<font color=red>红色\n第二行");
  server.failWithStatus("GET", "/api/v1/auth/account", 200,
                        nlohmann::json{{"username", markup.toStdString()}}.dump(), 1);
  click(page, "refreshButton");
  ASSERT_TRUE(waitUntil([&] { return vm->displayUsername() == markup && !vm->isRefreshing(); }));
  const auto* shown = child<ui::settings_ui::MiddleElidedLabel>(page, "usernameLabel");
  // In the label the line break becomes a space and the tags show literally; the tooltip keeps the
  // text unchanged, break included.
  EXPECT_EQ(shown->text(), QStringLiteral("<h1>HUGE<font color=red>红色 第二行"));
  EXPECT_EQ(toolTipAsShown(*shown), markup);
  expectButtonsInside(page);
  saveScreenshot(page, "account_profile_markup_name");
}

TEST_F(AccountTest, AHugeErrorTextIsCutToAFewLines) {
  server.addAccount(kPhone, kPassword);
  AccountView& page = showView();
  QString detail;
  while (detail.size() < 1024 * 1024) detail += QStringLiteral("服务器返回了很长的错误说明。 ");
  // The detail is at least a million UTF-16 units long, built by repeating one sentence.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 400,
                        nlohmann::json{{"detail", detail.toStdString()}}.dump(), 1);
  type("phoneField", kPhone);
  type("passwordField", kPassword);
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoading() && !vm->errorMessage().isEmpty(); }));
  // The model keeps at most 500 characters of the detail plus one closing character, and what it
  // keeps is the start of the detail.
  EXPECT_LE(vm->errorMessage().size(), 501);
  EXPECT_TRUE(detail.startsWith(vm->errorMessage().chopped(1)));
  // The label is judged by the height it asks for at its width, not by what the page gives it: a
  // label that wraps the whole text asks for many lines even where the page squeezes it to a few.
  auto* error = child<QWidget>(page, "errorLabel");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(waitUntil([&] { return error->isVisible(); }, 10s));
  // Fewer than four lines, each as high as a line of the text drawn whole, and all of them shown.
  const int needed = error->heightForWidth(error->width());
  // The bound is four times the height of a whole line in the label's font, measured on a short
  // sample of the text.
  EXPECT_LT(needed, 4 * ui::pane::wholeLineHeight(detail.left(20), error->font()));
  EXPECT_GE(error->height(), needed);
  // The tooltip, with its line breaks dropped, holds exactly the model's message.
  EXPECT_EQ(toolTipAsShown(*error).remove(u'\n'), vm->errorMessage());
  expectButtonsInside(page);
  saveScreenshot(page, "account_huge_error");
}

// An error text is drawn whole, from the tops of its Chinese characters to the underscore below
// the baseline, and a screen reader reads it as text named by it.
TEST_F(AccountTest, AnErrorTextIsDrawnWholeAndReadAsText) {
  server.addAccount(kPhone, kPassword);
  AccountView& page = showView();
  // A 200 answer without a token makes the login fail, with a message that names the missing
  // access_token field.
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 200, R"({"token_type":"bearer"})", 1);
  type("phoneField", kPhone);
  type("passwordField", kPassword);
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoading() && !vm->errorMessage().isEmpty(); }));
  const QString message = vm->errorMessage();
  ASSERT_TRUE(message.contains("\"access_token\"")) << message.toStdString();
  auto* error = child<ui::pane::ElidedTextLabel>(page, "errorLabel");
  ASSERT_NE(error, nullptr);
  // The short spin lets the label take its text and final size before it is read and grabbed.
  spinFor(30ms);
  EXPECT_EQ(error->text(), message);

  // The label holds every pixel of the text as drawn with room all around it.
  const QImage shown = error->grab().toImage();
  const QFontMetrics metrics(error->font());
  // The comparison assumes one centred line, so the message must fit the label's width.
  ASSERT_LE(metrics.horizontalAdvance(message), error->width()) << "one line";
  // The reference draws the message alone in red, centred like the label, with 20 pixels of room
  // above and below. Equal ink counts mean the label clipped no pixel, from the tallest character
  // down to the underscore's descent.
  QImage whole(error->width(), error->height() + 40, QImage::Format_ARGB32_Premultiplied);
  whole.fill(shown.pixelColor(0, 0));
  {
    QPainter painter(&whole);
    painter.setFont(error->font());
    painter.setPen(ui::Palette::red());
    painter.drawText((error->width() - metrics.horizontalAdvance(message)) / 2,
                     20 + metrics.ascent(), message);
  }
  EXPECT_EQ(inkPixels(shown), inkPixels(whole));

  // Assistive tools see the label as static text whose name is the full message.
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(error);
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->role(), QAccessible::StaticText);
  EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), message.toStdString());
  saveScreenshot(page, "account_error_whole_text");
}

// An error text cut at three lines: each line is drawn whole, wholly below the line before it,
// so that the underscores of the first lines stay under their own words.
TEST_F(AccountTest, AnErrorTextCutAtThreeLinesShowsEachLineWhole) {
  server.addAccount(kPhone, kPassword);
  AccountView& page = showView();
  const nlohmann::json answer = {
      {"detail",
       "登录已过期：access_token 已失效，refresh_token 也已被吊销，请重新登录以获取新的 "
       "access_token 与 refresh_token，然后再同步设置、个人词典和自定义风格；如果仍然失败，"
       "请联系客服并提供设备编号与出错的时间"}};
  server.failWithStatus("POST", "/api/v1/auth/phone/login", 401, answer.dump(), 1);
  type("phoneField", kPhone);
  type("passwordField", kPassword);
  click(form(), "submitButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoading() && !vm->errorMessage().isEmpty(); }));
  auto* error = child<ui::pane::ElidedTextLabel>(page, "errorLabel");
  ASSERT_NE(error, nullptr);
  // Waits until the label has the full height it asks for, so a squeezed layout cannot cut a line.
  ASSERT_TRUE(waitUntil([&] { return error->height() >= error->heightForWidth(error->width()); }));
  const QStringList lines = ui::elidedLines(vm->errorMessage(), error->font(), error->width(), 3);
  ASSERT_EQ(lines.size(), 3);
  // The test only means something if the first two lines hold underscores and the third was cut
  // with an ellipsis.
  ASSERT_TRUE(lines[0].contains('_') && lines[1].contains('_')) << lines.join('\n').toStdString();
  ASSERT_TRUE(lines[2].endsWith(QChar(0x2026))) << "cut";

  const QImage shown = error->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb background = shown.pixel(0, 0);
  const QFontMetrics metrics(error->font());
  int inkOfLines = 0;
  int bottomOfLineBefore = -1;
  // Each line is drawn alone and centred, one line height below the top of an image three line
  // heights tall, so none of its ink is clipped.
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    // The line drawn alone with room all around, across where the label puts it.
    QImage alone(shown.width(), 3 * metrics.height(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(background);
    {
      QPainter painter(&alone);
      painter.setFont(error->font());
      painter.setPen(ui::Palette::red());
      painter.drawText((shown.width() - metrics.horizontalAdvance(line)) / 2,
                       metrics.height() + metrics.ascent(), line);
    }
    alone = alone.convertToFormat(QImage::Format_ARGB32);
    // Every pixel that differs from the background counts as ink.
    QList<QPoint> ink;
    for (int y = 0; y < alone.height(); ++y) {
      for (int x = 0; x < alone.width(); ++x) {
        if (alone.pixel(x, y) != background) ink << QPoint(x, y);
      }
    }
    ASSERT_FALSE(ink.isEmpty());
    inkOfLines += int(ink.size());
    const auto [top, bottom] = std::minmax_element(
        ink.cbegin(), ink.cend(), [](const QPoint& a, const QPoint& b) { return a.y() < b.y(); });
    // The height at which the label shows exactly these pixels.
    std::optional<int> shift;
    // Tries every vertical shift that keeps some ink inside the grab, from the ink's bottom at row
    // 0 to its top at the last row. The first shift at which every ink pixel matches the grab in
    // colour is where the label drew the line.
    for (int candidate = -bottom->y(); candidate < shown.height() - top->y() && !shift;
         ++candidate) {
      const bool same = std::all_of(ink.cbegin(), ink.cend(), [&](const QPoint& p) {
        const int y = p.y() + candidate;
        return y >= 0 && y < shown.height() && shown.pixel(p.x(), y) == alone.pixel(p);
      });
      if (same) shift = candidate;
    }
    ASSERT_TRUE(shift) << "the line is not shown whole";
    // Each line's top ink must lie below the previous line's bottom ink, so descenders never
    // overlap the next line.
    EXPECT_GT(top->y() + *shift, bottomOfLineBefore) << "it reaches into the line before";
    bottomOfLineBefore = bottom->y() + *shift;
  }
  // The lines' ink adds up to all the ink in the grab, so the label draws nothing but these three
  // lines.
  EXPECT_EQ(inkPixels(shown), inkOfLines) << "nothing else is drawn";
  saveScreenshot(page, "account_error_three_lines");
}

TEST_F(AccountTest, ARefusedSyncIsShownOnThePage) {
  const std::string userId = signIn();
  constexpr qint64 limit = 64 * 1024;
  // A dictionary string of exactly the limit makes the whole settings answer larger than the 64
  // KiB limit, so the download is refused.
  api.setMaxCloudSettingsBytes(limit);
  server.setSettings(userId, {"formal", std::nullopt, std::string(limit, 'x'), {}});
  AccountView& page = showView();
  ASSERT_TRUE(signedInAndLoaded());
  EXPECT_EQ(vm->syncMessage(), "云端设置超过大小上限，未能同步到本机");
  EXPECT_TRUE(shown(page, "syncMessageLabel"));
  EXPECT_EQ(labelText(page, "syncMessageLabel"), vm->syncMessage());
  EXPECT_EQ(settings.writingStyleKey(), "casual") << "nothing of it applied";

  // A dictionary too large to go up says so as well.
  dictionary.addEntry(QString(limit, 'y'), DictionaryCategory::term);
  // One word of 64 K characters makes the dictionary upload exceed the limit as well. Both
  // refusals then show, the download first, on separate lines.
  ASSERT_TRUE(waitUntil([&] { return api.isCloudSettingsUploadRefused(); }));
  EXPECT_EQ(labelText(page, "syncMessageLabel"),
            "云端设置超过大小上限，未能同步到本机\n个人词典超过大小上限，未能同步到云端");
  // The layout settles: the label takes the height of its two lines.
  const auto* sync = child<QLabel>(page, "syncMessageLabel");
  ASSERT_NE(sync, nullptr);
  EXPECT_TRUE(
      waitUntil([&] { return sync->height() >= 2 * sync->fontMetrics().lineSpacing(); }, 10s));
  expectButtonsInside(page);
  saveScreenshot(page, "account_sync_refused");

  // Settings that come through again clear their line.
  server.setSettings(userId, {"formal", std::nullopt, "[]", {}});
  click(page, "refreshButton");
  // A small settings answer clears the download refusal and applies the formal style; the upload
  // refusal line stays.
  ASSERT_TRUE(waitUntil([&] { return !api.isCloudSettingsDownloadRefused(); }));
  EXPECT_EQ(labelText(page, "syncMessageLabel"), "个人词典超过大小上限，未能同步到云端");
  EXPECT_EQ(settings.writingStyleKey(), "formal");
}

TEST_F(AccountTest, TheLoadingViewShowsUntilTheFirstAccountAnswer) {
  signIn();
  // The first account answer is held back 200 ms, so the loading view shows in place of the
  // profile.
  server.delayResponses("GET", "/api/v1/auth/account", 200ms, 1);
  AccountView& page = showView();
  EXPECT_TRUE(vm->isRefreshing());
  EXPECT_TRUE(shown(page, "accountLoadingView"));
  EXPECT_FALSE(shown(page, "profileContent"));
  saveScreenshot(page, "account_loading");
  ASSERT_TRUE(signedInAndLoaded());
  EXPECT_TRUE(shown(page, "profileContent"));

  // A refresh the service fails keeps what is shown; one it refuses signs out.
  server.failWithStatus("GET", "/api/v1/auth/account", 500, "{}", 1);
  // A 500 keeps the session and the shown name and logs one line; the 401 below ends the session
  // and clears name and contact.
  QCoro::waitFor(vm->refreshAccountInfo());
  EXPECT_TRUE(vm->isLoggedIn());
  EXPECT_EQ(vm->displayUsername(), "用户5678");
  EXPECT_EQ(
      log.linesStartingWith("[Account] refreshAccountInfo: getAccountInfo returned nil").size(), 1);
  server.failWithStatus("GET", "/api/v1/auth/account", 401, R"({"detail":"expired"})", 1);
  QCoro::waitFor(vm->refreshAccountInfo());
  EXPECT_FALSE(vm->isLoggedIn());
  EXPECT_EQ(vm->displayUsername(), "");
  EXPECT_EQ(vm->maskedContact(), "");
  EXPECT_TRUE(shown(page, "loginPanel"));
}

TEST_F(AccountTest, SignOutClearsTheSessionEvenWhenTheServiceFails) {
  const std::string userId = signIn();
  const std::string token = settings.authToken().toStdString();
  AccountView& page = showView();
  ASSERT_TRUE(signedInAndLoaded());
  // The logout fails with 500, and only after 100 ms, so the page can be seen still waiting.
  server.failWithStatus("POST", "/api/v1/auth/logout", 500, "{}", 1);
  server.delayResponses("POST", "/api/v1/auth/logout", 100ms, 1);
  int authChanges = 0;
  // The observer counts authChanged posts; exactly one is expected for the whole sign-out.
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(Notifications::authChanged, &observer,
                                                  [&](const Notification&) { ++authChanges; });

  click(page, "logoutButton");
  EXPECT_TRUE(shown(page, "profileContent")) << "the page waits for the service";
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoggedIn(); }));
  // The logout still carried the bearer token read before the click. Despite the failure, the
  // token, user id and username are all empty afterwards.
  EXPECT_EQ(server.requests("POST", "/api/v1/auth/logout").front().header("Authorization"),
            "Bearer " + token);
  EXPECT_TRUE(settings.authToken().isEmpty());
  EXPECT_TRUE(settings.userId().isEmpty());
  EXPECT_TRUE(settings.username().isEmpty());
  EXPECT_EQ(authChanges, 1);
  EXPECT_EQ(vm->displayUsername(), "");
  EXPECT_TRUE(waitUntil([&] { return shown(page, "loginPanel"); }, 10s));
  saveScreenshot(page, "account_signed_out");
}

// A logout answer that trickles in a byte at a time holds the sign-out only for the logout's
// time-out; then the session ends as after a failed request.
TEST_F(AccountTest, ALogoutAnswerThatNeverEndsStillSignsOut) {
  signIn();
  AccountView& page = showView();
  ASSERT_TRUE(signedInAndLoaded());
  // With a one-second time-out and an answer dripping every 200 ms, the logout ends by time-out,
  // logged once as an error.
  api.setLogoutTimeout(1s);
  server.dripResponses("POST", "/api/v1/auth/logout", 200ms);

  click(page, "logoutButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoggedIn(); }, 20s));
  EXPECT_FALSE(settings.isLoggedIn());
  EXPECT_EQ(log.linesStartingWith("[API] Logout error: ").size(), 1);
  ASSERT_TRUE(waitUntil([&] { return shown(page, "loginPanel"); }));
}

TEST_F(AccountTest, AuthChangedFollowsTheStoredSession) {
  // The model exists before the session is stored, so it learns of the session only through the
  // authChanged post.
  AccountViewModel& model = makeModel();
  signIn();
  NotificationCenter::defaultCenter().post(Notifications::authChanged);
  ASSERT_TRUE(signedInAndLoaded());
  EXPECT_EQ(model.displayUsername(), "用户5678");
  const int refreshes = server.requestCount("GET", "/api/v1/auth/account");
  // A second post while the session is unchanged triggers no new account request.
  NotificationCenter::defaultCenter().post(Notifications::authChanged);  // still signed in
  spinFor(50ms);
  EXPECT_EQ(server.requestCount("GET", "/api/v1/auth/account"), refreshes);

  settings.clearSession();
  ASSERT_TRUE(waitUntil([&] { return !model.isLoggedIn(); }));
  EXPECT_EQ(model.displayUsername(), "");
  // Signing out through the settings clears the model without asking for the account.
  EXPECT_EQ(server.requestCount("GET", "/api/v1/auth/account"), refreshes);
}

TEST_F(AccountTest, ALoginPullsTheCloudSettingsIntoTheLocalStores) {
  const auto account = server.addAccount(kPhone, kPassword);
  // A local entry with the same word as the first cloud entry.
  dictionary.addEntry("Tolvane", DictionaryCategory::company);
  const QString cloudDictionary = QStringLiteral(
      R"([{"id":"7D2A7F4E-0B7B-4E43-9D9A-3C1D2B6B7A01","word":"Tolvane","category":"company","dateAdded":700000000},)"
      R"({"id":"7D2A7F4E-0B7B-4E43-9D9A-3C1D2B6B7A02","word":"青岛","category":"place","dateAdded":700000000}])");
  // The cloud style arrives in capitals and is stored lower-cased. The cloud dictionary merges
  // with the local one, keeping a single entry for the shared word, so two words remain.
  server.setSettings(account.userId, {"FORMAL", "请使用敬语", cloudDictionary.toStdString(), {}});
  AccountViewModel& model = makeModel();
  QCoro::waitFor(model.passwordLogin(kPhone, kPassword));
  ASSERT_TRUE(model.isLoggedIn());

  EXPECT_EQ(settings.writingStyleKey(), "formal");
  EXPECT_EQ(settings.llmSystemPrompt(), "请使用敬语");
  ASSERT_EQ(dictionary.entries().size(), 2);
  EXPECT_EQ(dictionary.entries()[0].word, "Tolvane");
  EXPECT_EQ(dictionary.entries()[1].word, "青岛");

  // Custom keys keep their letters; empty and unreadable values change nothing.
  const struct {
    std::optional<std::string> style;
    const char* expected;
  } cases[] = {{"Custom:AbC9", "Custom:AbC9"},
               {"custom:XyZ", "custom:XyZ"},
               {"", "custom:XyZ"},
               {std::nullopt, "custom:XyZ"},
               {"Casual", "casual"}};
  // Each refresh offers only a style. Custom keys keep their letters, an empty or missing style
  // keeps the previous key, and Casual becomes casual. The unreadable dictionary and the missing
  // prompt leave those stores unchanged.
  for (const auto& c : cases) {
    server.setSettings(account.userId, {c.style, std::nullopt, "not json", {}});
    QCoro::waitFor(model.refreshAccountInfo());
    EXPECT_EQ(settings.writingStyleKey(), c.expected) << c.style.value_or("(none)");
  }
  EXPECT_EQ(dictionary.entries().size(), 2);
  EXPECT_EQ(settings.llmSystemPrompt(), "请使用敬语");
}

TEST_F(AccountTest, AnAnswerForAnAccountThatSignedOutIsNeverApplied) {
  const auto entry = [](const char* id, const char* word) {
    // Builds a dictionary entry whose id ends with the given digit, so the two accounts' entries
    // have different ids.
    return QStringLiteral(R"({"id":"7D2A7F4E-0B7B-4E43-9D9A-3C1D2B6B7A0%1","word":"%2",)"
                          R"("category":"term","dateAdded":700000000})")
        .arg(QLatin1String(id), QString::fromUtf8(word));
  };
  const auto a = server.addAccount("13800000001", "secret-a");
  const auto b = server.addAccount(kPhone, kPassword);
  server.setSettings(
      a.userId, {"formal", "甲的提示", ("[" + entry("1", "甲的私密词") + "]").toStdString(), {}});
  server.setSettings(
      b.userId, {"casual", std::nullopt, ("[" + entry("2", "乙的词") + "]").toStdString(), {}});
  signIn("13800000001");
  // A's cloud settings are held by a slow network while A signs out and B signs in.
  server.delayResponses("GET", "/api/v1/settings", 1500ms, 1);
  AccountView& page = showView();
  // Waits until A's settings request is really in flight before signing out.
  ASSERT_TRUE(server.waitForRequests("GET", "/api/v1/settings", 1));
  server.failWithStatus("POST", "/api/v1/auth/logout", 500, "{}", 1);  // A's token stays valid
  click(page, "logoutButton");
  ASSERT_TRUE(waitUntil([&] { return !vm->isLoggedIn(); }));
  // B signs in while A's delayed answer is still pending.
  QCoro::waitFor(vm->passwordLogin(kPhone, kPassword));
  ASSERT_TRUE(signedInAndLoaded());

  // A's answer arrives: it is dropped, or (the fault) applied.
  const QString dropped =
      "[API] GetCloudSettings error: the session ended before the answer arrived; dropped";
  // Waits for either outcome, the drop being logged or A's style being applied, then spins a
  // little longer so a late apply would still show.
  ASSERT_TRUE(waitUntil(
      [&] { return anyLogLineContains(dropped) || settings.writingStyleKey() == "formal"; }, 10s));
  spinFor(50ms);
  EXPECT_TRUE(anyLogLineContains(dropped));
  EXPECT_EQ(settings.writingStyleKey(), "casual");
  EXPECT_NE(settings.llmSystemPrompt(), "甲的提示");
  QStringList words;
  for (const auto& each : dictionary.entries()) words << each.word;
  EXPECT_EQ(words, QStringList{"乙的词"});
  // B's cloud copy must not have received A's private word through an upload of the merged
  // dictionary.
  const auto cloudOfB = server.settings(b.userId).dictionaryJson.value_or("");
  EXPECT_EQ(cloudOfB.find("甲的私密词"), std::string::npos) << cloudOfB;
  EXPECT_NE(cloudOfB.find("乙的词"), std::string::npos) << cloudOfB;
  EXPECT_EQ(vm->displayUsername(), QString::fromStdString(b.username));
}

TEST_F(AccountTest, AHundredThousandCloudWordsAreMergedWithoutHoldingUpTheWindows) {
  // The cloud's dictionary: 100 000 words, the first of them also kept here.
  constexpr int kCloudWords = 100000;
  // Each cloud word gets a fresh id and a date one higher than the last; word 0 matches a local
  // entry.
  nlohmann::json cloudWords = nlohmann::json::array();
  for (int i = 0; i < kCloudWords; ++i) {
    cloudWords.push_back({{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                          {"word", "云端词条" + std::to_string(i) + " term" + std::to_string(i)},
                          {"category", "term"},
                          {"dateAdded", 700000000 + i}});
  }
  dictionary.addEntry("本机词", DictionaryCategory::other);  // signed out: kept here only
  dictionary.addEntry("云端词条0 term0", DictionaryCategory::term);
  const std::string userId = signIn();
  server.setSettings(userId, {"formal", std::nullopt, cloudWords.dump(), {}});

  // The watchdog records the longest time the main loop went without running.
  MainLoopWatchdog watchdog;
  watchdog.start();
  makeModel();  // signed in: refreshes the account and pulls the cloud settings
  ASSERT_TRUE(waitUntil(
      [&] { return dictionary.entries().size() == kCloudWords + 1 && !vm->isRefreshing(); }, 120s));
  watchdog.stop();  // before asking the server, whose lock its own work holds for a while
  // The merged list goes up again, and the style a second later.
  ASSERT_TRUE(server.waitForRequests("PUT", "/api/v1/settings", 2, 120s));
  std::optional<QList<DictionaryEntry>> uploaded;
  // Keeps the last settings upload that carries a dictionary and decodes it for comparison.
  for (const auto& put : server.requests("PUT", "/api/v1/settings")) {
    if (put.json().contains("dictionary_json")) {
      uploaded = DictionaryEntry::decodeList(
          QByteArray::fromStdString(put.json().value("dictionary_json", "")));
    }
  }

  // The shared word keeps first place, the local-only word follows, and then come the remaining
  // cloud words in cloud order up to the last, number 99 999.
  EXPECT_EQ(dictionary.entries()[0].word, "云端词条0 term0");
  EXPECT_EQ(dictionary.entries()[1].word, "本机词");
  EXPECT_EQ(dictionary.entries()[2].word, "云端词条1 term1");
  EXPECT_EQ(dictionary.entries().back().word, "云端词条99999 term99999");
  EXPECT_EQ(settings.writingStyleKey(), "formal");
  ASSERT_TRUE(uploaded);
  // The dictionary that went up equals the merged local list.
  EXPECT_EQ(*uploaded, dictionary.entries());
  // Reading and merging it held the main thread 2.3 s and more; now the loop stays free. The
  // bound leaves room for a loaded machine: bench/ui_bench measures the figure.
  EXPECT_LT(watchdog.longestGapMs(), 1500.0);
}

}  // namespace
}  // namespace tolvane::test
