#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>

#include <memory>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "settings_pages_fixture.h"
#include "ui/main/settings_opener.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/style_settings_pane.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using Prompt = FakeCloudServer::CustomPrompt;

class StyleSettingsTest : public SettingsPagesTest {
 protected:
  ~StyleSettingsTest() override {
    ui::setSettingsWindowShower(nullptr);
    pane.reset();
    // Let every request a page started end before the server and client go.
    waitUntil([] { return false; }, 50ms);
  }

  StyleSettingsPane& showPane() {
    pane = std::make_unique<StyleSettingsPane>(settings, api);
    pane->resize(640, 480);
    pane->show();
    return *pane;
  }
  StyleSettingsViewModel& model() { return pane->viewModel(); }

  bool presetsLoaded() {
    return waitUntil([&] { return !model().isLoading(); });
  }
  bool promptsLoaded() {
    return waitUntil([&] { return !model().isLoadingCustomPrompts(); });
  }

  void givePrompts(const std::string& userId, const QStringList& ids) {
    std::vector<Prompt> prompts;
    for (const QString& id : ids) {
      prompts.push_back({id.toStdString(),
                         "风格 " + id.toStdString(),
                         "把口语整理成书面语，保留原意。" + id.toStdString(),
                         0,
                         {},
                         {}});
    }
    server.setCustomPrompts(userId, prompts);
  }

  std::unique_ptr<StyleSettingsPane> pane;
};

TEST(StyleTemplateDecodingTest, AcceptsOnlyWholeElementsWithTheFiveKeys) {
  const struct {
    const char* body;
    bool decodes;
  } cases[] = {
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":2,"extra":1}])", true},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":2.0}])", true},
      {R"([])", true},
      {R"([{"key":"a","name":"A","description":"d","sort_order":2}])", false},
      {R"([{"key":"a","name":"A","description":"d","icon":"i"}])", false},
      {R"([{"key":"a","name":null,"description":"d","icon":"i","sort_order":2}])", false},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":"2"}])", false},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":2.5}])", false},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sortOrder":2}])", false},
      {R"({"styles":[]})", false},
      {R"([1])", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StyleTemplateDTO::decodeList(c.body).has_value(), c.decodes) << c.body;
  }
}

TEST_F(StyleSettingsTest, SignedOutShowsThePresetsDisabledBehindTheLoginBanner) {
  server.delayResponses("GET", "/api/v1/styles", 200ms, 1);
  StyleSettingsPane& page = showPane();
  EXPECT_TRUE(shown(page, "presetLoadingRow"));
  saveScreenshot(page, "style_preset_loading");
  ASSERT_TRUE(presetsLoaded());

  EXPECT_TRUE(shown(page, "presetLoginBanner"));
  EXPECT_FALSE(shown(page, "presetLoadingRow"));
  ASSERT_EQ(model().styles().size(), 4);
  EXPECT_EQ(model().styles()[1].key, "formal");
  auto* card = child<QAbstractButton>(page, "presetCard_formal");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->isEnabled());
  card->click();
  EXPECT_EQ(settings.writingStyleKey(), "casual");
  // Signed out, the request goes without a token.
  EXPECT_FALSE(server.requests("GET", "/api/v1/styles").front().header("Authorization"));
  saveScreenshot(page, "style_preset_signed_out");
}

TEST_F(StyleSettingsTest, SignedInTheCardsChooseTheWritingStyle) {
  const std::string userId = signIn();
  settings.setWritingStyleKey("formal");
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());

  EXPECT_FALSE(shown(page, "presetLoginBanner"));
  const auto request = server.requests("GET", "/api/v1/styles").front();
  EXPECT_EQ(request.header("Authorization"), "Bearer " + settings.authToken().toStdString());
  EXPECT_FALSE(request.header("X-Device-Id"));
  EXPECT_TRUE(model().isPresetSelected(model().styles()[1]));
  EXPECT_TRUE(shown(*child(page, "presetCard_formal"), "checkmark"));
  EXPECT_FALSE(shown(*child(page, "presetCard_casual"), "checkmark"));
  saveScreenshot(page, "style_preset_signed_in");

  click(page, "presetCard_concise");
  EXPECT_EQ(settings.writingStyleKey(), "concise");
  EXPECT_TRUE(shown(*child(page, "presetCard_concise"), "checkmark"));
  EXPECT_FALSE(shown(*child(page, "presetCard_formal"), "checkmark"));
}

TEST_F(StyleSettingsTest, AFailedLoadOffersARetryAndAFailedReloadKeepsTheList) {
  server.failWithStatus("GET", "/api/v1/styles", 500, R"({"detail":"boom"})", 1);
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  EXPECT_TRUE(model().loadFailed());
  EXPECT_TRUE(shown(page, "presetFailureRow"));
  saveScreenshot(page, "style_preset_failed");

  click(page, "retryButton");
  ASSERT_TRUE(presetsLoaded());
  EXPECT_FALSE(shown(page, "presetFailureRow"));
  EXPECT_EQ(model().styles().size(), 4);

  server.failWithStatus("GET", "/api/v1/styles", 401, R"({"detail":"no"})", 1);
  model().loadStyles();
  ASSERT_TRUE(presetsLoaded());
  EXPECT_TRUE(model().loadFailed());
  EXPECT_EQ(model().styles().size(), 4);
  EXPECT_FALSE(shown(page, "presetFailureRow"));
}

TEST_F(StyleSettingsTest, AnAnswerThatDoesNotDecodeShowsNothingAndNoFailure) {
  server.failWithStatus("GET", "/api/v1/styles", 200,
                        R"([{"key":"a","name":"A","description":"d","sort_order":1}])", 1);
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  EXPECT_TRUE(model().styles().isEmpty());
  EXPECT_FALSE(model().loadFailed());
  EXPECT_FALSE(shown(page, "presetFailureRow"));
  EXPECT_FALSE(shown(page, "presetCards"));
}

TEST_F(StyleSettingsTest, ATokenThatCouldSplitTheHeadersIsNotSent) {
  settings.setAuthToken("fake-token\r\nX-Injected: 1");
  showPane();
  ASSERT_TRUE(presetsLoaded());
  const auto request = server.requests("GET", "/api/v1/styles").front();
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("X-Injected"));
  EXPECT_EQ(model().styles().size(), 4);
}

TEST_F(StyleSettingsTest, OnlyOnePresetRequestIsInFlightPerPage) {
  server.delayResponses("GET", "/api/v1/styles", 200ms);
  showPane();
  model().loadStyles();
  model().handleAppear();
  ASSERT_TRUE(presetsLoaded());
  EXPECT_EQ(server.requestCount("GET", "/api/v1/styles"), 1);
}

TEST_F(StyleSettingsTest, TheCurrentStyleChoosesTheFirstTab) {
  const struct {
    const char* key;
    StyleTab tab;
  } cases[] = {{"custom:p1", StyleTab::custom},
               {"custom", StyleTab::custom},
               {"Custom:p1", StyleTab::preset},
               {"formal", StyleTab::preset}};
  for (const auto& c : cases) {
    settings.setWritingStyleKey(c.key);
    StyleSettingsViewModel state(settings, api);
    state.handleAppear();
    EXPECT_EQ(state.selectedTab(), c.tab) << c.key;
    EXPECT_TRUE(state.isLoading()) << "the presets load on either tab";
    waitUntil([&] { return !state.isLoading(); });
  }
}

TEST_F(StyleSettingsTest, GoToLoginShowsTheSettingsWindowThenAsksForTheAccountSection) {
  QStringList events;
  ui::setSettingsWindowShower([&] { events << "show"; });
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &observer, [&](const Notification& n) {
        events << "open:" + n.userInfo.value(Notifications::Key::section).toString();
      });
  StyleSettingsPane& page = showPane();
  click(*child(page, "presetLoginBanner"), "goToLoginButton");
  EXPECT_EQ(events, QStringList{"show"}) << "the request waits for the next turn";
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (QStringList{"show", "open:账户"}));
}

TEST_F(StyleSettingsTest, CreatingAPromptReloadsSelectsItAndClosesTheSheet) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1", "p2"});
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  ASSERT_EQ(model().customPrompts().size(), 2);
  EXPECT_EQ(settings.customPromptsCache().size(), 2);
  saveScreenshot(page, "style_custom_signed_in");

  click(page, "newPromptButton");
  auto* sheet = child<QWidget>(page, "createPromptSheet");
  ASSERT_TRUE(sheet && sheet->isVisible());
  auto* save = child<QAbstractButton>(*sheet, "saveButton");
  auto* name = child<QLineEdit>(*sheet, "promptNameField");
  EXPECT_FALSE(save->isEnabled());
  name->setText(QString::fromUtf16(u"\u3000\t"));
  emit name->textEdited(name->text());
  EXPECT_FALSE(save->isEnabled()) << "blanks only";
  name->setText(" 朋友圈 ");
  emit name->textEdited(name->text());
  child<QPlainTextEdit>(*sheet, "promptTextEditor")->setPlainText("轻松活泼，适当加入表情。");
  ASSERT_TRUE(save->isEnabled());
  saveScreenshot(*sheet, "style_create_sheet");

  save->click();
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
  const auto prompts = server.customPrompts(userId);
  ASSERT_EQ(prompts.size(), 3);
  const Prompt& created = prompts.back();
  EXPECT_EQ(created.name, " 朋友圈 ") << "sent as typed";
  EXPECT_EQ(settings.writingStyleKey(), "custom:" + QString::fromStdString(created.id));
  EXPECT_EQ(settings.customPromptsCache().size(), 3);
  EXPECT_EQ(model().customPrompts().size(), 3);
  auto* row = child<QWidget>(page, "customPrompt_" + QString::fromStdString(created.id));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(static_cast<ui::pane::SelectableCard*>(row)->isSelected());
  saveScreenshot(page, "style_custom_selected");
}

TEST_F(StyleSettingsTest, ARefusedCreateLeavesTheSheetOpenWithItsValues) {
  signIn();
  StyleSettingsPane& page = showPane();
  model().selectTab(StyleTab::custom);
  ASSERT_TRUE(promptsLoaded());
  EXPECT_TRUE(shown(page, "customEmptyView"));
  server.failWithStatus("POST", "/api/v1/custom-prompts", 422, R"({"detail":"too many"})", 1);
  model().startNewPrompt();
  auto* sheet = child<QWidget>(page, "createPromptSheet");
  ASSERT_TRUE(sheet->isVisible());
  const auto press = [&](int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet, &event);
  };
  press(Qt::Key_Return);  // "保存" is disabled without a name
  EXPECT_TRUE(model().showCreateSheet());
  press(Qt::Key_Escape);
  EXPECT_FALSE(model().showCreateSheet());
  EXPECT_FALSE(sheet->isVisible());

  model().startNewPrompt();
  model().setNewPromptName("邮件");
  press(Qt::Key_Return);
  ASSERT_TRUE(server.waitForRequests("POST", "/api/v1/custom-prompts", 1));
  spinFor(100ms);
  EXPECT_TRUE(model().showCreateSheet());
  EXPECT_EQ(model().newPromptName(), "邮件");
  EXPECT_EQ(settings.writingStyleKey(), "casual");
}

TEST_F(StyleSettingsTest, EditingTheSelectedPromptKeepsItSelectedWithItsNewText) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1", "p2"});
  settings.setWritingStyleKey("custom:p2");
  StyleSettingsPane& page = showPane();
  EXPECT_EQ(model().selectedTab(), StyleTab::custom);
  ASSERT_TRUE(promptsLoaded());

  click(*child(page, "customPrompt_p2"), "editButton");
  auto* sheet = child<QWidget>(page, "editPromptSheet");
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_EQ(child<QLineEdit>(*sheet, "promptNameField")->text(), "风格 p2");
  saveScreenshot(*sheet, "style_edit_sheet");
  child<QPlainTextEdit>(*sheet, "promptTextEditor")->setPlainText("改写成正式邮件。");
  click(*sheet, "saveButton");
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));

  EXPECT_EQ(server.customPrompts(userId)[1].promptText, "改写成正式邮件。");
  EXPECT_EQ(settings.writingStyleKey(), "custom:p2");
  EXPECT_EQ(settings.customPromptText("p2"), "改写成正式邮件。");
}

TEST_F(StyleSettingsTest, DeletingTheSelectedPromptFallsBackToCasualEvenWhenTheReloadFails) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1", "p2"});
  settings.setWritingStyleKey("custom:p1");
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(promptsLoaded());

  // Deleting another prompt keeps the selection.
  click(*child(page, "customPrompt_p2"), "deleteButton");
  ASSERT_TRUE(waitUntil([&] { return model().customPrompts().size() == 1; }));
  EXPECT_EQ(settings.writingStyleKey(), "custom:p1");

  server.failWithStatus("GET", "/api/v1/custom-prompts", 500, R"({"detail":"down"})");
  click(*child(page, "customPrompt_p1"), "deleteButton");
  ASSERT_TRUE(waitUntil([&] { return settings.writingStyleKey() == "casual"; }));
  EXPECT_TRUE(server.customPrompts(userId).empty());
  EXPECT_EQ(model().customPrompts().size(), 1) << "the failed reload keeps the list";
}

TEST_F(StyleSettingsTest, FlowsThatEndAfterThePageIsGoneStillUpdateTheSettings) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1"});
  settings.setWritingStyleKey("custom:p1");
  showPane();
  ASSERT_TRUE(promptsLoaded());

  server.delayResponses("DELETE", "/api/v1/custom-prompts/p1", 150ms, 1);
  server.delayResponses("POST", "/api/v1/custom-prompts", 150ms, 1);
  model().removeCustomPrompt(model().customPrompts()[0]);
  pane.reset();
  ASSERT_TRUE(waitUntil([&] { return settings.writingStyleKey() == "casual"; }));
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());

  showPane();
  model().startNewPrompt();
  model().setNewPromptName("会议纪要");
  model().saveNewPrompt();
  pane.reset();
  ASSERT_TRUE(waitUntil([&] { return server.customPrompts(userId).size() == 1; }));
  const QString id = QString::fromStdString(server.customPrompts(userId)[0].id);
  ASSERT_TRUE(waitUntil([&] { return settings.writingStyleKey() == "custom:" + id; }));
  ASSERT_EQ(settings.customPromptsCache().size(), 1);
  EXPECT_EQ(settings.customPromptsCache()[0].name, "会议纪要");
}

TEST_F(StyleSettingsTest, AnOlderLoadThatEndsLastIsNotApplied) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1", "p2"});
  settings.setWritingStyleKey("custom:p2");
  StyleSettingsViewModel state(settings, api);

  server.delayResponses("GET", "/api/v1/custom-prompts", 300ms, 1);
  state.loadCustomPrompts();  // older: answered late, after p2 is gone
  ASSERT_TRUE(server.waitForRequests("GET", "/api/v1/custom-prompts", 1));
  state.loadCustomPrompts();  // newer: answered at once, with p2
  ASSERT_TRUE(waitUntil([&] { return state.customPrompts().size() == 2; }));
  givePrompts(userId, {"p1"});
  spinFor(500ms);

  EXPECT_EQ(state.customPrompts().size(), 2);
  EXPECT_EQ(settings.writingStyleKey(), "custom:p2");
  EXPECT_FALSE(state.isLoadingCustomPrompts());
}

TEST_F(StyleSettingsTest, LeavingTheCustomTabDropsTheAnswerOfItsLoad) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1"});
  server.delayResponses("GET", "/api/v1/custom-prompts", 150ms, 1);
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  EXPECT_TRUE(shown(page, "customLoadingView"));
  click(page, "presetTab");
  EXPECT_FALSE(model().isLoadingCustomPrompts());
  spinFor(300ms);
  EXPECT_TRUE(model().customPrompts().isEmpty());
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());

  click(page, "customTab");  // shown again: loads again
  ASSERT_TRUE(waitUntil([&] { return model().customPrompts().size() == 1; }));
  EXPECT_EQ(server.requestCount("GET", "/api/v1/custom-prompts"), 2);
}

TEST_F(StyleSettingsTest, ALoadDropsACustomSelectionThatIsNotListed) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1"});
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"custom:p1", "custom:p1"},
               {"custom:gone", "casual"},
               {"custom:", "casual"},
               {"custom:P1", "casual"},
               {"formal", "formal"}};
  for (const auto& c : cases) {
    settings.setWritingStyleKey(c.before);
    StyleSettingsViewModel state(settings, api);
    QCoro::waitFor(state.loadCustomPrompts());
    EXPECT_EQ(settings.writingStyleKey(), c.after) << c.before;
  }
  givePrompts(userId, {});
  StyleSettingsViewModel state(settings, api);
  QCoro::waitFor(state.loadCustomPrompts());
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());
}

TEST_F(StyleSettingsTest, SignedOutTheCustomTabIsDisabledBehindTheBanner) {
  // A list loaded before signing out stays on the page.
  const std::string userId = signIn();
  givePrompts(userId, {"p1", "p2"});
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  settings.clearSession();

  EXPECT_TRUE(shown(page, "customLoginBanner"));
  EXPECT_FALSE(child<QAbstractButton>(page, "newPromptButton")->isEnabled());
  auto* row = child<QWidget>(page, "customPrompt_p1");
  EXPECT_FALSE(row->isEnabled());
  EXPECT_FALSE(child<QAbstractButton>(*row, "deleteButton")->isEnabled());
  saveScreenshot(page, "style_custom_signed_out");
}

}  // namespace
}  // namespace tolvane::test
