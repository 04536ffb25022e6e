/*
 * Tests of the writing-style settings page. Plain tests cover decoding preset templates and how
 * the preset list model turns a new list into row signals. StyleSettingsTest builds a
 * StyleSettingsPane over the fixture's settings store and cloud client, both talking to the fake
 * server on loopback. Tests drive the page through widgets found by object name, or through the
 * view model the pane owns. They cover loading and choosing presets, failures and retries, the
 * prompt create, edit and delete flows, requests that overlap or outlive the page, the end of a
 * session, long texts, large lists, drawing, animation, keyboard use and accessibility. The
 * server's delays, faults and recorded requests stand in for timing and errors.
 */
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <cmath>
#include <memory>

#include "dictation/online_llm_service.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "settings_pages_fixture.h"
#include "ui/main/settings_opener.h"
#include "ui/settings/card_list_view.h"
#include "ui/settings/pane_widgets.h"
#include "ui/settings/style_list_models.h"
#include "ui/settings/style_settings_pane.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using Prompt = FakeCloudServer::CustomPrompt;

class StyleSettingsTest : public SettingsPagesTest {
 protected:
  // This destructor runs before the base fixture's members, including the server and the cloud
  // client, are destroyed.
  ~StyleSettingsTest() override {
    // Clears the settings-window shower hook that the go-to-login test installs, so later tests
    // start without it.
    ui::setSettingsWindowShower(nullptr);
    // The pane goes first, so no widget outlives the model and client it was built on.
    pane.reset();
    // Let every request a page started end before the server and client go.
    waitUntil([] { return false; }, 50ms);
  }

  // Replaces any earlier pane. Its view model is new too, so every call starts a fresh load of the
  // presets.
  StyleSettingsPane& showPane() {
    pane = std::make_unique<StyleSettingsPane>(settings, api);
    pane->resize(640, 480);
    pane->show();
    return *pane;
  }
  // Valid only after showPane; before it the pane pointer is null.
  StyleSettingsViewModel& model() { return pane->viewModel(); }

  bool presetsLoaded() {
    // waitUntil's result is passed on, so a load that never ends shows up as a failed ASSERT and
    // not as a hang.
    return waitUntil([&] { return !model().isLoading(); });
  }
  bool promptsLoaded() {
    return waitUntil([&] { return !model().isLoadingCustomPrompts(); });
  }

  // Prompt names come out as "风格 " plus the id, and the texts end with the id. Tests below rely on
  // that, for example "风格 p2" in the edit form and a text ending in "p1" before "ok" is typed. The
  // other fields are zero or empty.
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

  // Shows the page of the signed-in `userId`, whose prompts are `ids`, on its custom tab, and waits
  // until the prompts are loaded. The tab is opened by the prompt `selected` being the writing
  // style, or else by a click.
  bool showCustomTab(const std::string& userId, const QStringList& ids,
                     const QString& selected = QString()) {
    givePrompts(userId, ids);
    // A writing style key of "custom:" plus an id makes the page open on the custom tab, as
    // TheCurrentStyleChoosesTheFirstTab checks.
    if (!selected.isEmpty()) settings.setWritingStyleKey("custom:" + selected);
    StyleSettingsPane& page = showPane();
    // Without a selected prompt the page opens on the presets, so the custom tab is clicked; that
    // click is what starts the prompt load awaited next.
    if (selected.isEmpty()) click(page, "customTab");
    return promptsLoaded();
  }

  void givePresets(const std::vector<FakeCloudServer::PresetStyle>& presets) {
    server.setPresetStyles(presets);
  }
  // Keys are k0 to k(count−1), with sort_order equal to the index, so k9999 is last when count is
  // 10000.
  static std::vector<FakeCloudServer::PresetStyle> manyPresets(int count) {
    std::vector<FakeCloudServer::PresetStyle> presets;
    for (int i = 0; i < count; ++i) {
      presets.push_back({"k" + std::to_string(i), "风格" + std::to_string(i), "说明", "doc", i});
    }
    return presets;
  }
  ui::pane::CardListView& list(const char* name) {
    // Dereferences whatever child finds. A missing list has already been reported by child's
    // EXPECT, but it still crashes here.
    return *child<ui::pane::CardListView>(*pane, name);
  }
  // Whether the widget lies wholly inside the page and inside its list's visible area.
  bool wholyShown(const QWidget& widget, const QWidget& area) {
    // Both rectangles are needed. A card can be inside the page but scrolled out of its list's
    // viewport, or inside the viewport's rectangle while the page itself is too small to show it.
    const QRect onPage(widget.mapTo(pane.get(), QPoint(0, 0)), widget.size());
    const QRect inArea(widget.mapTo(&area, QPoint(0, 0)), widget.size());
    return widget.isVisible() && pane->rect().contains(onPage) && area.rect().contains(inArea);
  }

  // Opens the edit form of prompt p1 with its card's button, or the create form with "新建".
  QWidget* openForm(bool edit) {
    if (edit) {
      // Needs a row for prompt p1 on the custom tab, which every caller that passes true sets up.
      child<QAbstractButton>(*child(*pane, "customPrompt_p1"), "editButton")->click();
    } else {
      child<QAbstractButton>(*pane, "newPromptButton")->click();
    }
    return child<QWidget>(*pane, edit ? "editPromptSheet" : "createPromptSheet");
  }
  // Selects all of the field's text and types `text` over it, a key press for each character
  // ("\n" is Return).
  static void typeOver(QWidget* field, const QString& text) {
    // Ctrl+A first, so the typed text replaces what the field held.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
      if (c == u'\n') {
        QTest::keyClick(field, Qt::Key_Return);
      } else {
        // Each character is sent as text with Key_unknown, because characters such as Chinese ones
        // have no key code of their own. The widget still gets real key press and release events.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
  }

  std::unique_ptr<StyleSettingsPane> pane;
};

// WCAG contrast of a colour drawn over an opaque background.
double contrast(const QColor& text, const QColor& background) {
  // Blends the colour over the background by its alpha, giving the colour a viewer sees. A fully
  // opaque colour comes out unchanged.
  const auto over = [](const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
  };
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      // The sRGB transfer function with the 0.03928 threshold that WCAG 2 uses. For example, a
      // channel of 0.5 becomes about 0.214.
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double a = luminance(over(text, background));
  const double b = luminance(background);
  // The ratio runs from 1 to 21. Black on white gives (1 + 0.05) / (0 + 0.05), which is 21.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TEST(StyleTemplateDecodingTest, AcceptsOnlyWholeElementsWithTheFiveKeys) {
  // A body decodes only if it is a single JSON array whose every element is an object with the
  // five keys, each of the right type. Extra members are allowed, even nested ones reusing the
  // same names. sort_order must be an integral number that fits: 2.0 passes, while 2.5, "2" and
  // 2^63 fail. Of a repeated member the last value is checked, so name 1 followed by name "A"
  // decodes and the reverse does not.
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
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":2,)"
       R"("extra":{"deep":[{"key":1,"name":null}],"sort_order":"x"}}])",
       true},
      {R"([{"key":"a","name":{"text":"A"},"description":"d","icon":"i","sort_order":2}])", false},
      {R"([{"key":"a","name":["A"],"description":"d","icon":"i","sort_order":2}])", false},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":2,"name":1}])", false},
      {R"([{"key":"a","name":1,"description":"d","icon":"i","sort_order":2,"name":"A"}])", true},
      {R"([{"key":"a","name":"A","description":"d","icon":"i","sort_order":9223372036854775808}])",
       false},
      {R"({"styles":[]})", false},
      {R"([1])", false},
      {R"([[]])", false},
      {R"("[]")", false},
      {R"([] [])", false},
      {R"(not json)", false},
  };
  // The body is the raw string, so the failure message shows which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(StyleTemplateDTO::decodeList(c.body).has_value(), c.decodes) << c.body;
  }

  // Each member lands in its field; of a member written twice the last one counts.
  const auto styles = StyleTemplateDTO::decodeList(
      R"([{"sort_order":-3,"icon":"i","description":"说明","name":"甲","key":"k1","name":"乙"},)"
      R"({"key":"k2","name":"N","description":"","icon":"","sort_order":7.0}])");
  // Member order does not matter, a negative sort_order is kept, 7.0 becomes 7, and empty strings
  // are valid values.
  ASSERT_TRUE(styles);
  EXPECT_EQ(*styles,
            (QList<StyleTemplateDTO>{{"k1", "乙", "说明", "i", -3}, {"k2", "N", "", "", 7}}));
}

// setItems compares the old and new lists by key. Each contiguous run of removed or inserted rows
// is one signal: "a b c d e" to "a c e" removes two runs (b, d), and "a b c" to "x a c y z"
// removes b and inserts x and then "y z". A reorder or a repeated key falls back to a model reset.
TEST(StyleListModelTest, ANewListMovesOnlyTheRowsThatChanged) {
  // Keys are split on spaces. The name is the key plus an optional suffix, which is how a row's
  // values change while its key stays.
  const auto presets = [](const QString& keys, const QString& suffix = QString()) {
    QList<StyleTemplateDTO> list;
    for (const QString& key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      list.append({key, key + suffix, QString(), QString(), 0});
    }
    return list;
  };
  const struct {
    const char* before;
    const char* after;
    int removed, inserted, changed;
    bool reset;
  } cases[] = {
      {"", "a b c", 0, 1, 0, false},        {"a b c", "a b c", 0, 0, 0, false},
      {"a b c", "", 1, 0, 0, false},        {"a b c d e", "a c e", 2, 0, 0, false},
      {"b d", "a b c d e", 0, 3, 0, false}, {"a b c", "x a c y z", 1, 2, 0, false},
      {"a b c", "c b a", 0, 0, 0, true},  // reordered
      {"a b", "a b b", 0, 0, 0, true},    // a key twice
  };
  for (const auto& c : cases) {
    PresetStyleListModel model;
    // With Fatal reporting the tester aborts the test as soon as the model emits an inconsistent
    // signal sequence, so each diff is also checked for correctness and not only counted.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The selection is set by key before any rows exist and has to follow row "c" wherever it
    // lands, or vanish when "c" is gone.
    model.setSelectedKey("c");
    model.setItems(presets(c.before));
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setItems(presets(c.after));
    EXPECT_EQ(model.items(), presets(c.after)) << c.before << " -> " << c.after;
    EXPECT_EQ(removed.size(), c.removed) << c.before << " -> " << c.after;
    EXPECT_EQ(inserted.size(), c.inserted) << c.before << " -> " << c.after;
    EXPECT_EQ(changed.size(), c.changed) << c.before << " -> " << c.after;
    EXPECT_EQ(resets.size(), c.reset ? 1 : 0) << c.before << " -> " << c.after;
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_EQ(model.isSelected(row), model.item(row).key == "c") << c.after << " row " << row;
    }
  }

  // A row whose values change is reported changed, in place.
  PresetStyleListModel model;
  model.setItems(presets("a b c"));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // Only row b's name differs, so exactly one dataChanged is expected, at row 1, with no remove
  // and insert.
  model.setItems(presets("a") + presets("b", "!") + presets("c"));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(model.item(1).name, "b!");
}

TEST_F(StyleSettingsTest, SignedOutShowsThePresetsDisabledBehindTheLoginBanner) {
  // Only the first styles response is held back, so the loading row can be seen and captured
  // before the list arrives.
  server.delayResponses("GET", "/api/v1/styles", 200ms, 1);
  StyleSettingsPane& page = showPane();
  EXPECT_TRUE(shown(page, "presetLoadingRow"));
  saveScreenshot(page, "style_preset_loading");
  ASSERT_TRUE(presetsLoaded());

  EXPECT_TRUE(shown(page, "presetLoginBanner"));
  EXPECT_FALSE(shown(page, "presetLoadingRow"));
  // The fake server's default presets number four, with "formal" at index 1.
  ASSERT_EQ(model().styles().size(), 4);
  EXPECT_EQ(model().styles()[1].key, "formal");
  auto* card = child<QAbstractButton>(page, "presetCard_formal");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->isEnabled());
  // Signed out, the cards are disabled, so the click leaves the key at the store's starting value
  // "casual".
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
  // Signed in, the token goes as a Bearer header and no device id header is added.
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
  // Only the first request fails with 500, so the retry gets the default list.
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

  // A reload that fails after a good one sets loadFailed but keeps the four styles, and the
  // failure row stays hidden because there is a list to show.
  server.failWithStatus("GET", "/api/v1/styles", 401, R"({"detail":"no"})", 1);
  model().loadStyles();
  ASSERT_TRUE(presetsLoaded());
  EXPECT_TRUE(model().loadFailed());
  EXPECT_EQ(model().styles().size(), 4);
  EXPECT_FALSE(shown(page, "presetFailureRow"));
}

TEST_F(StyleSettingsTest, AnAnswerThatDoesNotDecodeShowsNothingAndNoFailure) {
  // A 200 whose element lacks "icon" does not decode. The page then shows no cards and no failure
  // row, so only transport or status errors count as failures.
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
  // A token containing CR LF is left out of the request altogether. The request still goes without
  // a token, so the presets load.
  settings.setAuthToken("fake-token\r\nX-Injected: 1");
  showPane();
  ASSERT_TRUE(presetsLoaded());
  const auto request = server.requests("GET", "/api/v1/styles").front();
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("X-Injected"));
  EXPECT_EQ(model().styles().size(), 4);
}

TEST_F(StyleSettingsTest, OnlyOnePresetRequestIsInFlightPerPage) {
  // Every styles response is delayed, so the second and third calls arrive while the first request
  // is pending and must join it, not send their own.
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
    // A key opens the custom tab when it is exactly "custom" or starts with the case-sensitive
    // prefix "custom:". Either way the presets load on appear.
    settings.setWritingStyleKey(c.key);
    StyleSettingsViewModel state(settings, api);
    state.handleAppear();
    EXPECT_EQ(state.selectedTab(), c.tab) << c.key;
    EXPECT_TRUE(state.isLoading()) << "the presets load on either tab";
    // Lets each iteration's load end before its model goes out of scope.
    waitUntil([&] { return !state.isLoading(); });
  }
}

TEST_F(StyleSettingsTest, GoToLoginShowsTheSettingsWindowThenAsksForTheAccountSection) {
  QStringList events;
  // The shower hook records the call synchronously. The notification is recorded only when the
  // observer runs.
  ui::setSettingsWindowShower([&] { events << "show"; });
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &observer, [&](const Notification& n) {
        events << "open:" + n.userInfo.value(Notifications::Key::section).toString();
      });
  StyleSettingsPane& page = showPane();
  click(*child(page, "presetLoginBanner"), "goToLoginButton");
  // Right after the click only "show" has happened. The section request is posted on a later
  // event-loop turn, after the window is shown.
  EXPECT_EQ(events, QStringList{"show"}) << "the request waits for the next turn";
  ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (QStringList{"show", "open:账户"}));
}

TEST_F(StyleSettingsTest, CreatingAPromptReloadsSelectsItAndClosesTheSheet) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1", "p2"}));
  StyleSettingsPane& page = *pane;
  ASSERT_EQ(model().customPrompts().size(), 2);
  EXPECT_EQ(settings.customPromptsCache().size(), 2);
  saveScreenshot(page, "style_custom_signed_in");

  click(page, "newPromptButton");
  auto* sheet = child<QWidget>(page, "createPromptSheet");
  ASSERT_TRUE(sheet && sheet->isVisible());
  auto* save = child<QAbstractButton>(*sheet, "saveButton");
  auto* name = child<QLineEdit>(*sheet, "promptNameField");
  EXPECT_FALSE(save->isEnabled());
  // An ideographic space followed by a tab counts as blank, so save stays disabled.
  name->setText(QString::fromUtf16(u"\u3000\t"));
  // setText does not emit textEdited, which Qt sends only for user edits, so it is emitted by hand
  // to reach the page's handler.
  emit name->textEdited(name->text());
  EXPECT_FALSE(save->isEnabled()) << "blanks only";
  name->setText(" 朋友圈 ");
  emit name->textEdited(name->text());
  child<QPlainTextEdit>(*sheet, "promptTextEditor")->setPlainText("轻松活泼，适当加入表情。");
  ASSERT_TRUE(save->isEnabled());
  saveScreenshot(*sheet, "style_create_sheet");

  save->click();
  // The sheet closes only after the create and the reload that follows it, so the checks below see
  // the final state.
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
  const auto prompts = server.customPrompts(userId);
  ASSERT_EQ(prompts.size(), 3);
  const Prompt& created = prompts.back();
  // The name goes to the service untrimmed, as typed.
  EXPECT_EQ(created.name, " 朋友圈 ") << "sent as typed";
  EXPECT_EQ(settings.writingStyleKey(), "custom:" + QString::fromStdString(created.id));
  EXPECT_EQ(settings.customPromptsCache().size(), 3);
  EXPECT_EQ(model().customPrompts().size(), 3);
  auto* row = child<QWidget>(page, "customPrompt_" + QString::fromStdString(created.id));
  ASSERT_NE(row, nullptr);
  // The new prompt is selected both in the settings key and in its card.
  EXPECT_TRUE(static_cast<ui::pane::SelectableCard*>(row)->isSelected());
  saveScreenshot(page, "style_custom_selected");
}

TEST_F(StyleSettingsTest, ARefusedCreateLeavesTheSheetOpenWithItsValues) {
  signIn();
  StyleSettingsPane& page = showPane();
  model().selectTab(StyleTab::custom);
  ASSERT_TRUE(promptsLoaded());
  EXPECT_TRUE(shown(page, "customEmptyView"));
  // Fails only the first POST. The custom list starts empty because no prompts were given.
  server.failWithStatus("POST", "/api/v1/custom-prompts", 422, R"({"detail":"too many"})", 1);
  model().startNewPrompt();
  auto* sheet = child<QWidget>(page, "createPromptSheet");
  ASSERT_TRUE(sheet->isVisible());
  // Key events go straight to the sheet, so its own key handling is tested without window focus.
  const auto press = [&](int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet, &event);
  };
  // Return without a name does nothing and the sheet stays open; Escape then closes it.
  press(Qt::Key_Return);  // "保存" is disabled without a name
  EXPECT_TRUE(model().showCreateSheet());
  press(Qt::Key_Escape);
  EXPECT_FALSE(model().showCreateSheet());
  EXPECT_FALSE(sheet->isVisible());

  model().startNewPrompt();
  model().setNewPromptName("邮件");
  press(Qt::Key_Return);
  ASSERT_TRUE(server.waitForRequests("POST", "/api/v1/custom-prompts", 1));
  // Gives the refused answer time to arrive. The sheet stays open, the typed name is kept, and the
  // style is not changed.
  spinFor(100ms);
  EXPECT_TRUE(model().showCreateSheet());
  EXPECT_EQ(model().newPromptName(), "邮件");
  EXPECT_EQ(settings.writingStyleKey(), "casual");
}

// A person who clicks "保存" again before the service has answered gets one prompt, or one
// update: while a save of the form is under way another does nothing, and the sheet closes once
// the first went through. A save that failed lets the next one go.
TEST_F(StyleSettingsTest, ASecondSaveWhileOneIsUnderWaySendsNothing) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1"}));
  // Each case sets the gap between the two clicks against the service's delay, so the second click
  // always lands while the first save is pending.
  struct Case {
    const char* name;
    bool edit;
    std::chrono::milliseconds pause;   // between the two clicks
    std::chrono::milliseconds answer;  // how late the service answers every request
  };
  const Case cases[] = {
      {"create, clicks 120 ms apart, answers 0.3 s late", false, 120ms, 300ms},
      {"create, clicks 1 s apart, answers 3 s late", false, 1000ms, 3000ms},
      {"edit, clicks 120 ms apart, answers 0.3 s late", true, 120ms, 300ms},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before each round, so an edit can be checked to add no prompt.
    const std::size_t before = server.customPrompts(userId).size();
    QWidget* sheet = openForm(c.edit);
    ASSERT_TRUE(sheet && sheet->isVisible());
    auto* nameField = child<QLineEdit>(*sheet, "promptNameField");
    nameField->setFocus();
    // A new name each round keeps the rounds apart on the server.
    typeOver(nameField, QStringLiteral("风格%1").arg(++round));
    server.clearRequests();
    // kAny delays every method and path, the save and the reload that follows it alike.
    server.delayResponses(FakeCloudServer::kAny, FakeCloudServer::kAny, c.answer);
    QWidget* save = child(*sheet, "saveButton");
    QTest::mouseClick(save, Qt::LeftButton);
    spinFor(c.pause);
    // The save button stays enabled during a save, so the second click really reaches the page and
    // must be dropped there.
    ASSERT_TRUE(sheet->isVisible() && save->isEnabled()) << "the first save is still under way";
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    // Removes the delay before the next round, so round timings do not stack.
    server.clearFaults();

    const auto prompts = server.customPrompts(userId);
    if (c.edit) {
      // For an edit exactly one PUT reaches p1, and the form's editing state is cleared.
      EXPECT_EQ(server.requestCount("PUT", "/api/v1/custom-prompts/p1"), 1);
      EXPECT_EQ(prompts.size(), before);
      EXPECT_FALSE(model().editingPrompt());
    } else {
      EXPECT_EQ(server.requestCount("POST", "/api/v1/custom-prompts"), 1);
      ASSERT_EQ(prompts.size(), before + 1);
      EXPECT_EQ(settings.writingStyleKey(), "custom:" + QString::fromStdString(prompts.back().id));
      EXPECT_FALSE(model().showCreateSheet());
    }
  }

  // An answer that does not decode ends the save: the next click sends again.
  QWidget* sheet = openForm(false);
  typeOver(child<QLineEdit>(*sheet, "promptNameField"), "邮件");
  server.clearRequests();
  // Only the first POST's body is malformed. The page logs the error, and the save counts as
  // ended.
  server.sendMalformedBodies("POST", "/api/v1/custom-prompts", 1);
  QTest::mouseClick(child(*sheet, "saveButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return anyLogLineContains("[API] CreateCustomPrompt error"); }));
  ASSERT_TRUE(sheet->isVisible());
  // The second click sends a new POST, so two reach the server and the prompt saved is the one
  // named in the form.
  QTest::mouseClick(child(*sheet, "saveButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
  EXPECT_EQ(server.requestCount("POST", "/api/v1/custom-prompts"), 2);
  EXPECT_EQ(server.customPrompts(userId).back().name, "邮件");
}

TEST_F(StyleSettingsTest, EditingTheSelectedPromptKeepsItSelectedWithItsNewText) {
  const std::string userId = signIn();
  // Opens with p2 as the writing style, so the edit applies to the selected prompt.
  ASSERT_TRUE(showCustomTab(userId, {"p1", "p2"}, "p2"));
  StyleSettingsPane& page = *pane;
  EXPECT_EQ(model().selectedTab(), StyleTab::custom);

  click(*child(page, "customPrompt_p2"), "editButton");
  auto* sheet = child<QWidget>(page, "editPromptSheet");
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_EQ(child<QLineEdit>(*sheet, "promptNameField")->text(), "风格 p2");
  saveScreenshot(*sheet, "style_edit_sheet");
  child<QPlainTextEdit>(*sheet, "promptTextEditor")->setPlainText("改写成正式邮件。");
  click(*sheet, "saveButton");
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));

  EXPECT_EQ(server.customPrompts(userId)[1].promptText, "改写成正式邮件。");
  // The key stays on p2, and the store's copy of p2's text takes the new text, which is what
  // dictation would read.
  EXPECT_EQ(settings.writingStyleKey(), "custom:p2");
  EXPECT_EQ(settings.customPromptText("p2"), "改写成正式邮件。");
}

TEST_F(StyleSettingsTest, TextTypedRightBeforeSavingIsSent) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1"}, "p1"));
  StyleSettingsPane& page = *pane;
  click(*child(page, "customPrompt_p1"), "editButton");
  auto* sheet = child<QWidget>(page, "editPromptSheet");
  auto* editor = child<QPlainTextEdit>(*sheet, "promptTextEditor");
  // The cursor goes to the end so that "ok" is appended to the existing text, which ends in "p1".
  editor->moveCursor(QTextCursor::End);
  QTest::keyClicks(editor, "ok");
  click(*sheet, "saveButton");
  ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
  // The service gets text typed by key right before the click, so the editor's text reaches the
  // model no later than the save.
  EXPECT_EQ(server.customPrompts(userId)[0].promptText, "把口语整理成书面语，保留原意。p1ok");
}

// A person at a form: the name, Tab, the prompt text, a pause with the event loop running, then
// a click on "保存". Whatever the pause, the service gets the text as typed, and the form opened
// next shows what the page holds.
TEST_F(StyleSettingsTest, ThePromptTextIsSentAsTypedWhateverThePauseBeforeSaving) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1"}));
  StyleSettingsPane& page = *pane;
  // A pause of zero, 400 and 1200 ms before the click covers a save made before and after the
  // moment a pause hands the text on.
  const std::chrono::milliseconds pauses[] = {0ms, 400ms, 1200ms};
  int round = 0;
  for (const auto pause : pauses) {
    for (const bool edit : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (edit ? "edit" : "create") << " after " << pause.count() << " ms");
      const QString name = QStringLiteral("风格%1").arg(++round);
      const QString text = QStringLiteral("第%1条：去掉口头禅，\nkeep snake_case").arg(round);
      QWidget* sheet = openForm(edit);
      ASSERT_TRUE(sheet && sheet->isVisible());
      auto* nameField = child<QLineEdit>(*sheet, "promptNameField");
      nameField->setFocus();
      typeOver(nameField, name);
      // Tab from the name field must reach the editor, which the next ASSERT confirms before the
      // text is typed there.
      QTest::keyClick(nameField, Qt::Key_Tab);
      auto* editor = child<QPlainTextEdit>(*sheet, "promptTextEditor");
      ASSERT_EQ(sheet->focusWidget(), editor);
      // The text holds a newline, typed as Return, so the editor must keep line breaks and not
      // treat Return as a save.
      typeOver(editor, text);
      spinFor(pause);
      QTest::mouseClick(child(*sheet, "saveButton"), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));

      const auto prompts = server.customPrompts(userId);
      // An edit always rewrites p1, the first prompt. A create is appended at the end of the list.
      const Prompt& saved = edit ? prompts.front() : prompts.back();
      EXPECT_EQ(saved.name, name.toStdString());
      EXPECT_EQ(saved.promptText, text.toStdString());

      click(page, "newPromptButton");
      auto* next = child<QPlainTextEdit>(*child(page, "createPromptSheet"), "promptTextEditor");
      // The next create form has to match the model and be empty, so no text of the previous form
      // leaks into it.
      EXPECT_EQ(next->toPlainText().toStdString(), model().newPromptText().toStdString());
      EXPECT_TRUE(model().newPromptText().isEmpty());
      // Cancelling leaves the page ready for the next round.
      click(*child(page, "createPromptSheet"), "cancelButton");
    }
  }
}

TEST_F(StyleSettingsTest, DeletingTheSelectedPromptFallsBackToCasualEvenWhenTheReloadFails) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1", "p2"}, "p1"));
  StyleSettingsPane& page = *pane;

  // Deleting another prompt keeps the selection.
  click(*child(page, "customPrompt_p2"), "deleteButton");
  // Deleting p2 while p1 is selected keeps the selection on p1.
  ASSERT_TRUE(waitUntil([&] { return model().customPrompts().size() == 1; }));
  EXPECT_EQ(settings.writingStyleKey(), "custom:p1");

  // Makes the reload that follows the next delete fail.
  server.failWithStatus("GET", "/api/v1/custom-prompts", 500, R"({"detail":"down"})");
  click(*child(page, "customPrompt_p1"), "deleteButton");
  // The selected prompt is deleted on the server. The style falls back to "casual" even though the
  // reload fails and the page still lists the stale p1.
  ASSERT_TRUE(waitUntil([&] { return settings.writingStyleKey() == "casual"; }));
  EXPECT_TRUE(server.customPrompts(userId).empty());
  EXPECT_EQ(model().customPrompts().size(), 1) << "the failed reload keeps the list";
}

// Deleting with the keyboard: the focus stays in the list, on the same button of the row that
// takes the deleted one's place (of the last row at the end, on 新建 when none is left).
TEST_F(StyleSettingsTest, DeletingAPromptKeepsTheFocusInTheList) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1", "p2", "p3"}, "p1"));
  StyleSettingsPane& page = *pane;
  page.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return page.isActiveWindow(); }));
  const auto focus = [&] { return page.window()->focusWidget(); };
  const struct {
    const char* deleted;
    // The table's order is a worked case: deleting middle p2 moves the focus to p3, which takes
    // its place; deleting last p3 moves it to p1, now the last row; deleting p1 leaves no row, so
    // it goes to 新建.
    const char* focusedCard;  // empty: the 新建 button
  } steps[] = {{"p2", "customPrompt_p3"}, {"p3", "customPrompt_p1"}, {"p1", ""}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.deleted);
    QWidget* remove =
        child(*child(page, QStringLiteral("customPrompt_") + step.deleted), "deleteButton");
    remove->setFocus(Qt::TabFocusReason);
    // Space on a focused button activates it, as a keyboard user would.
    QTest::keyClick(remove, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] {
      for (const CustomPromptDTO& prompt : model().customPrompts()) {
        if (prompt.id == step.deleted) return false;
      }
      return true;
    }));
    // Lets queued focus changes run before the focus widget is read.
    QCoreApplication::processEvents();
    ASSERT_NE(focus(), nullptr);
    // An empty focusedCard string means the focus is expected on the 新建 button.
    if (*step.focusedCard) {
      EXPECT_EQ(focus(), child(*child(page, step.focusedCard), "deleteButton"))
          << focus()->objectName().toStdString();
    } else {
      EXPECT_EQ(focus(), child(page, "newPromptButton")) << focus()->objectName().toStdString();
    }
  }
}

TEST_F(StyleSettingsTest, FlowsThatEndAfterThePageIsGoneStillUpdateTheSettings) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1"}, "p1"));

  // Each response is held back 150 ms once, so the page is gone before the answer comes.
  server.delayResponses("DELETE", "/api/v1/custom-prompts/p1", 150ms, 1);
  server.delayResponses("POST", "/api/v1/custom-prompts", 150ms, 1);
  model().removeCustomPrompt(model().customPrompts()[0]);
  // The pane and its model are destroyed while the delete is pending, yet the settings still fall
  // back to "casual" and the cache empties.
  pane.reset();
  ASSERT_TRUE(waitUntil([&] { return settings.writingStyleKey() == "casual"; }));
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());

  showPane();
  model().startNewPrompt();
  model().setNewPromptName("会议纪要");
  model().saveNewPrompt();
  // Same for a create: once the pane is gone, the prompt is still created, selected and cached.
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

  // Only the first load is delayed, and its answer is built after the list below has changed.
  server.delayResponses("GET", "/api/v1/custom-prompts", 300ms, 1);
  state.loadCustomPrompts();  // older: answered late, after p2 is gone
  // Waits until the first request has reached the server, so the two loads are sent in a known
  // order.
  ASSERT_TRUE(server.waitForRequests("GET", "/api/v1/custom-prompts", 1));
  state.loadCustomPrompts();  // newer: answered at once, with p2
  ASSERT_TRUE(waitUntil([&] { return state.customPrompts().size() == 2; }));
  // p2 is gone from the server before the delayed answer is built. Applying that older answer
  // would drop p2 and reset the style to "casual", as ALoadDropsACustomSelectionThatIsNotListed
  // shows.
  givePrompts(userId, {"p1"});
  spinFor(500ms);

  EXPECT_EQ(state.customPrompts().size(), 2);
  EXPECT_EQ(settings.writingStyleKey(), "custom:p2");
  // The stale answer must not leave the loading flag set either.
  EXPECT_FALSE(state.isLoadingCustomPrompts());
}

TEST_F(StyleSettingsTest, LeavingTheCustomTabDropsTheAnswerOfItsLoad) {
  const std::string userId = signIn();
  givePrompts(userId, {"p1"});
  server.delayResponses("GET", "/api/v1/custom-prompts", 150ms, 1);
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  // The load is pending, so the loading view is shown.
  EXPECT_TRUE(shown(page, "customLoadingView"));
  click(page, "presetTab");
  // Leaving the tab ends the loading state at once. The answer that comes after 150 ms is dropped,
  // leaving the list and the cache empty.
  EXPECT_FALSE(model().isLoadingCustomPrompts());
  spinFor(300ms);
  EXPECT_TRUE(model().customPrompts().isEmpty());
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());

  click(page, "customTab");  // shown again: loads again
  ASSERT_TRUE(waitUntil([&] { return model().customPrompts().size() == 1; }));
  // Two requests: the dropped one and the new one made on return.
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
    // QCoro::waitFor runs the load's coroutine to its end inside a local event loop.
    QCoro::waitFor(state.loadCustomPrompts());
    EXPECT_EQ(settings.writingStyleKey(), c.after) << c.before;
  }
  // An empty answer empties the cache as well.
  givePrompts(userId, {});
  StyleSettingsViewModel state(settings, api);
  QCoro::waitFor(state.loadCustomPrompts());
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());
}

TEST_F(StyleSettingsTest, SigningOutForgetsTheAccountsPromptsAndTheNextAccountSendsNone) {
  // A picks a prompt with a private text; B's cloud holds no style.
  const std::string a = signIn("13800000001");
  server.setCustomPrompts(a, {{"p1", "甲的风格", "甲的私密要求", 0, {}, {}}});
  // Sets the system prompt that dictation reads to A's private text, so the sign-out can be
  // checked to clear it.
  settings.setLlmSystemPrompt("甲的私密要求");  // as the pull of A's cloud settings leaves it
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  click(page, "customPrompt_p1");
  // Opens A's edit sheet, so the sign-out has an open form to close.
  click(*child(page, "customPrompt_p1"), "editButton");
  ASSERT_EQ(settings.writingStyleKey(), "custom:p1");
  ASSERT_EQ(settings.customPromptText("p1"), "甲的私密要求");

  // clearSession is expected to clear the page synchronously: the model's list, the cards, the
  // edit sheet, and the disabled 新建 button behind the login banner.
  settings.clearSession();
  EXPECT_TRUE(model().customPrompts().isEmpty());
  EXPECT_EQ(page.findChild<QWidget*>("customPrompt_p1"), nullptr);
  EXPECT_FALSE(model().editingPrompt()) << "the edit sheet of A's prompt closes";
  EXPECT_TRUE(shown(page, "customLoginBanner"));
  EXPECT_TRUE(shown(page, "customEmptyView"));
  EXPECT_FALSE(child<QAbstractButton>(page, "newPromptButton")->isEnabled());
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());
  EXPECT_TRUE(settings.llmSystemPrompt().isEmpty());
  // Polled, because the store may write its files after the call. Every file of the temporary
  // home, hidden ones too, is searched for A's text.
  EXPECT_TRUE(waitUntil([&] { return !anyFileContains("甲的私密要求"); }));
  saveScreenshot(page, "style_custom_signed_out");

  // B's dictation: the style A left names a prompt nobody here knows, so it goes out as the
  // default style, without a prompt text.
  signIn();
  OnlineLLMService rewrite(settings, dictionary, QString::fromStdString(server.baseUrl()));
  // The fake service answers optimize with the text behind a fixed prefix, which shows the request
  // succeeded.
  EXPECT_EQ(QCoro::waitFor(rewrite.optimize("今天开会")), "【优化】今天开会");
  const auto sent = server.requests("POST", "/api/v1/ai/optimize");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_FALSE(sent[0].json().contains("custom_prompt")) << sent[0].body;
  // The request carries no custom_prompt and falls back to writing_style "casual".
  EXPECT_EQ(sent[0].json().value("writing_style", ""), "casual") << sent[0].body;
  EXPECT_TRUE(model().customPrompts().isEmpty());
}

// A form open when the session ends closes, and what was typed in it goes with the session: the
// next account's form starts empty and nothing is sent without a sign-in.
TEST_F(StyleSettingsTest, AFormOpenWhenTheSessionEndsClosesAndDropsItsText) {
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "edit" : "create");
    // The same number each round. signIn reuses the fake server's account, so the second round
    // runs as the same user with p1.
    const std::string userId = signIn("13800000001");
    ASSERT_TRUE(showCustomTab(userId, {"p1"}));
    StyleSettingsPane& page = *pane;
    QWidget* sheet = openForm(edit);
    ASSERT_TRUE(sheet && sheet->isVisible());
    typeOver(child(*sheet, "promptNameField"), "甲的风格");
    auto* editor = child<QPlainTextEdit>(*sheet, "promptTextEditor");
    typeOver(editor, "甲的私密要求");  // not yet handed on

    settings.clearSession();
    // Both the sheet and the model's form state close synchronously with the session.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(model().showCreateSheet());
    EXPECT_FALSE(model().editingPrompt());
    spinFor(400ms);  // past the moment a pause hands the text on
    // The typed text does not come back when a later pause would hand it to the model.
    EXPECT_TRUE(model().newPromptName().isEmpty());
    EXPECT_TRUE(model().newPromptText().isEmpty());

    // Account B's new form must start empty, and no create or update was sent for either account.
    signIn("13800000002");
    click(page, "newPromptButton");
    auto* form = child<QWidget>(page, "createPromptSheet");
    EXPECT_TRUE(child<QLineEdit>(*form, "promptNameField")->text().isEmpty());
    EXPECT_TRUE(child<QPlainTextEdit>(*form, "promptTextEditor")->toPlainText().isEmpty());
    click(*form, "cancelButton");
    EXPECT_EQ(server.requestCount("POST", "/api/v1/custom-prompts"), 0);
    EXPECT_EQ(server.requestCount("PUT", "/api/v1/custom-prompts/p1"), 0);
    // Signs out so the next round starts with no session.
    settings.clearSession();
  }
}

TEST_F(StyleSettingsTest, APromptCreatedBeforeAnotherAccountSignedInIsNotThatAccountsStyle) {
  // A short sync delay means any settings upload would have been sent within the 200 ms pause
  // below.
  settings.setCloudSyncDelay(20ms);
  const std::string a = signIn("13800000001");
  StyleSettingsPane& page = showPane();
  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());

  // The reload after the create is slow: A signs out and B signs in meanwhile.
  server.delayResponses("GET", "/api/v1/custom-prompts", 800ms, 1);
  model().startNewPrompt();
  model().setNewPromptName("甲的风格");
  model().setNewPromptText("甲的私密要求");
  model().saveNewPrompt();
  // Two list requests mean the first load and the reload that follows the create, so the create
  // itself has already gone through.
  ASSERT_TRUE(server.waitForRequests("GET", "/api/v1/custom-prompts", 2));
  settings.clearSession();
  const std::string b = signIn();
  // The sheet may close only after the slow reload. Up to 10 s is allowed.
  ASSERT_TRUE(waitUntil([&] { return !model().showCreateSheet(); }, 10s));
  spinFor(200ms);  // longer than the upload's delay

  ASSERT_EQ(server.customPrompts(a).size(), 1);
  EXPECT_EQ(settings.writingStyleKey(), "casual");
  EXPECT_TRUE(settings.customPromptsCache().isEmpty());
  EXPECT_TRUE(model().customPrompts().isEmpty());
  // The new prompt stays A's on the server. B's style is not set to it, B's cache and list stay
  // empty, and no settings upload is made under B.
  EXPECT_EQ(server.requestCount("PUT", "/api/v1/settings"), 0);
  EXPECT_FALSE(server.settings(b).writingStyle.has_value());
}

TEST_F(StyleSettingsTest, PresetsWithARepeatedOrCustomKeyAreLeftOut) {
  const std::string userId = signIn();
  // Of the seven presets, the second "casual" and the three keys starting with "custom:",
  // case-insensitively, are left out. "customer" has no colon and is kept, giving three styles and
  // four log lines.
  givePresets({{"casual", "日常", "first", "i", 1},
               {"formal", "正式", "d", "i", 2},
               {"casual", "日常二", "second", "i", 3},
               {"custom:p1", "冒充", "d", "i", 4},
               {"CUSTOM:p1", "冒充", "d", "i", 5},
               {"Custom:", "冒充", "d", "i", 6},
               {"customer", "客服", "d", "i", 7}});
  givePrompts(userId, {"p1"});
  settings.setWritingStyleKey("casual");
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());

  QStringList keys;
  for (const StyleTemplateDTO& style : model().styles()) keys << style.key;
  EXPECT_EQ(keys, (QStringList{"casual", "formal", "customer"}));
  // The first "casual", with description "first", wins over the later one.
  EXPECT_EQ(model().styles()[0].description, "first") << "the first of a repeated key stays";
  EXPECT_EQ(log.linesStartingWith("[Style] preset left out").size(), 4);
  // Only one card is built for the repeated key.
  EXPECT_EQ(
      page.findChildren<ui::pane::SelectableCard*>(QStringLiteral("presetCard_casual")).size(), 1);

  // No preset can pass for a custom prompt: the selection survives the custom tab's load.
  click(page, "presetCard_customer");
  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  EXPECT_EQ(settings.writingStyleKey(), "customer");
}

TEST_F(StyleSettingsTest, LongAndOddTextsAreCutToTheirSpaceAndEveryButtonStaysOnThePage) {
  const std::string userId = signIn();
  std::string name60;
  // Sixty copies of a CJK character, far longer than a card line, which forces elision.
  for (int i = 0; i < 60; ++i) name60 += "长";
  const std::string markup = "<b>粗体</b><img src=x>";
  // p1 has a 200000-character text and p2 has markup and three lines. The page must lay them out
  // without pushing buttons off the page.
  server.setCustomPrompts(userId, {{"p1", name60, std::string(200000, 'x'), 0, {}, {}},
                                   {"p2", markup, "第一行\n第二行\n第三行", 0, {}, {}}});
  givePresets({{"long", name60, name60 + name60, "i", 1}, {"formal", "正式", "d", "i", 2}});
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  const auto& presets = list("presetContent");
  for (const char* name : {"presetCard_long", "presetCard_formal"}) {
    // Each preset card is whole in both the page and the list's viewport.
    EXPECT_TRUE(wholyShown(*child(page, name), *presets.viewport())) << name;
  }
  auto* longName = child<ui::pane::ElidedLabel>(*child(page, "presetCard_long"), "name");
  // The elided name ends with U+2026, the horizontal ellipsis.
  EXPECT_TRUE(longName->shownText().endsWith(QChar(0x2026)));
  saveScreenshot(page, "style_preset_long_texts");

  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  const auto& prompts = list("customContent");
  EXPECT_TRUE(wholyShown(*child(page, "newPromptButton"), *prompts.viewport()));
  for (const char* id : {"customPrompt_p1", "customPrompt_p2"}) {
    QWidget* row = child(page, id);
    for (const char* button : {"editButton", "deleteButton"}) {
      EXPECT_TRUE(wholyShown(*child(*row, button), *prompts.viewport())) << id << button;
    }
  }
  // Markup is shown as the characters it is made of, in the row and in its tooltip.
  auto* odd = child<ui::pane::ElidedLabel>(*child(page, "customPrompt_p2"), "name");
  // Markup is kept as literal characters, not rendered as rich text.
  EXPECT_EQ(odd->text(), QString::fromStdString(markup));
  auto* cut = child<ui::pane::ElidedLabel>(*child(page, "customPrompt_p1"), "name");
  // The tooltip holds the full name. Newlines are removed because toolTipAsShown may wrap it.
  EXPECT_EQ(toolTipAsShown(*cut).remove(u'\n'), QString::fromStdString(name60));
  saveScreenshot(page, "style_custom_long_texts");
}

// Names and descriptions are drawn whole in their cards: the tops of Chinese characters, drawn in
// a font taller than the card's, and an underscore below the baseline.
TEST_F(StyleSettingsTest, CardTextsAreDrawnWhole) {
  const std::string userId = signIn();
  // Tall CJK glyphs test the top of the line, and an underscore tests below the baseline.
  const std::string chinese = "长风破浪会有时";
  const std::string underscore = "snake_case_style";
  server.setCustomPrompts(
      userId, {{"p1", chinese, underscore, 0, {}, {}}, {"p2", underscore, chinese, 0, {}, {}}});
  givePresets({{"zh", chinese, underscore, "i", 1}, {"under", underscore, chinese, "i", 2}});
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());

  // The label holds every pixel of its line as drawn with room all around it.
  const auto expectWhole = [&](const char* card, const char* text) {
    auto* label = child<ui::pane::ElidedLabel>(*child(page, card), text);
    ASSERT_NE(label, nullptr) << card << " " << text;
    const QImage shown = label->grab().toImage();
    // A canvas 40 px taller than the label, filled with the label's corner colour, so inkPixels
    // counts only text.
    QImage whole(label->width(), label->height() + 40, QImage::Format_ARGB32_Premultiplied);
    whole.fill(shown.pixelColor(0, 0));
    {
      QPainter painter(&whole);
      painter.setFont(label->font());
      painter.setPen(label->color());
      // The baseline at 20 plus the ascent leaves 20 px above and below, so the same shownText is
      // drawn unclipped. If the label clipped any part of a glyph, its ink count would be lower
      // than the canvas's.
      painter.drawText(0, 20 + label->fontMetrics().ascent(), label->shownText());
    }
    EXPECT_EQ(inkPixels(shown), inkPixels(whole)) << card << " " << text;
  };
  for (const char* card : {"presetCard_zh", "presetCard_under"}) {
    for (const char* text : {"name", "description"}) expectWhole(card, text);
  }
  saveScreenshot(page, "style_preset_whole_texts");

  click(page, "customTab");
  ASSERT_TRUE(promptsLoaded());
  // Custom rows have no description label, so only their names are checked.
  for (const char* card : {"customPrompt_p1", "customPrompt_p2"}) expectWhole(card, "name");
  saveScreenshot(page, "style_custom_whole_texts");
}

TEST_F(StyleSettingsTest, AListOfTenThousandBuildsCardsOnlyForTheRowsInView) {
  signIn();
  givePresets(manyPresets(10000));
  // The selected key is the last of the 10000.
  settings.setWritingStyleKey("k9999");
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  ASSERT_EQ(model().styles().size(), 10000);
  const auto cards = [&] { return page.findChildren<ui::pane::SelectableCard*>().size(); };
  // Fewer than 20 cards exist for 10000 rows, so cards are built for the visible rows only.
  EXPECT_LT(cards(), 20);

  auto& presets = list("presetContent");
  // Scrolling to the end must build the last card, selected and wholly shown, without raising the
  // card count.
  presets.scrollToRow(9999);
  auto* last = child<ui::pane::SelectableCard>(page, "presetCard_k9999");
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isSelected());
  EXPECT_TRUE(wholyShown(*last, *presets.viewport()));
  EXPECT_LT(cards(), 20);
  saveScreenshot(page, "style_preset_ten_thousand_end");
}

TEST_F(StyleSettingsTest, AReloadAndAChoiceUpdateOnlyTheRowsTheyTouch) {
  const std::string userId = signIn();
  ASSERT_TRUE(showCustomTab(userId, {"p1", "p2", "p3"}, "p1"));
  StyleSettingsPane& page = *pane;
  QAbstractItemModel* rows = list("customContent").model();
  QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);

  // p1 p2 p3 becomes p1 p3 p4: one row removed, p2, and one inserted, p4. No reset and no
  // dataChanged.
  givePrompts(userId, {"p1", "p3", "p4"});
  QCoro::waitFor(model().loadCustomPrompts());
  ASSERT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(resets.size(), 0);
  ASSERT_EQ(removed.size(), 1);
  // Argument 1 of rowsRemoved and rowsInserted is the first row. p2 was row 1, and p4 lands at row
  // 2.
  EXPECT_EQ(removed[0][1].toInt(), 1);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(changed.size(), 0);

  click(page, "customPrompt_p3");
  // Choosing p3 touches only row 0, where p1 loses the selection, and row 1, where p3 now is.
  ASSERT_EQ(changed.size(), 2) << "the row left and the row chosen";
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[1][0].toModelIndex().row(), 1);
}

TEST_F(StyleSettingsTest, CardsOutlineOnlyTheChoiceAndStayReadableSignedOut) {
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  // Signed out, so the cards are disabled. The page colour is the list viewport's Window colour.
  const QColor pageColor = list("presetContent").viewport()->palette().color(QPalette::Window);
  for (const char* name : {"presetCard_casual", "presetCard_formal"}) {
    auto* card = child<ui::pane::SelectableCard>(page, name);
    // The card's fill is blended over the page colour the same way contrast() blends text, giving
    // the colour the label sits on.
    const QColor cardColor = [&] {
      QColor fill = card->fillColor();
      const double a = fill.alphaF();
      return QColor::fromRgbF(float(fill.redF() * a + pageColor.redF() * (1 - a)),
                              float(fill.greenF() * a + pageColor.greenF() * (1 - a)),
                              float(fill.blueF() * a + pageColor.blueF() * (1 - a)));
    }();
    for (const char* text : {"name", "description"}) {
      const QColor color = child<ui::pane::ElidedLabel>(*card, text)->color();
      // A ratio of at least 3.0 for the name and the description, even when disabled.
      EXPECT_GE(contrast(color, cardColor), 3.0) << name << " " << text;
    }
  }

  // Unselected, the card's edge is clear: its corner shows the page.
  const QImage image = child(page, "presetCard_formal")->grab().toImage();
  // The top-middle pixel of an unselected card equals the page colour, so no outline is drawn. The
  // selected card's pixel differs.
  EXPECT_EQ(image.pixelColor(image.width() / 2, 0), pageColor);
  const QImage chosen = child(page, "presetCard_casual")->grab().toImage();
  EXPECT_NE(chosen.pixelColor(chosen.width() / 2, 0), pageColor);
}

TEST_F(StyleSettingsTest, TheTabSwitchAndTheChoiceAreAnimatedEaseInOut) {
  signIn();
  StyleSettingsPane& page = showPane();
  ASSERT_TRUE(presetsLoaded());
  // Returns the first running property animation among the widget's descendants, or null.
  const auto running = [](QWidget* widget) -> QPropertyAnimation* {
    for (auto* animation : widget->findChildren<QPropertyAnimation*>()) {
      if (animation->state() == QAbstractAnimation::Running) return animation;
    }
    return nullptr;
  };
  const auto expectAnimated = [&](const QStringList& names, int milliseconds) {
    for (const QString& name : names) {
      QPropertyAnimation* animation = running(child(page, name));
      ASSERT_NE(animation, nullptr) << name.toStdString();
      EXPECT_EQ(animation->duration(), milliseconds);
      EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutQuad);
    }
  };
  // The initial selection is shown without animation.
  EXPECT_EQ(running(child(page, "presetCard_casual")), nullptr) << "the first look is not animated";

  click(page, "presetCard_formal");
  // Choosing a card animates both the card leaving and the card chosen, for 200 ms with InOutQuad.
  expectAnimated({"presetCard_formal", "presetCard_casual"}, 200);
  click(page, "customTab");
  // Switching tabs animates both tabs, for 150 ms.
  expectAnimated({"customTab", "presetTab"}, 150);
}

TEST_F(StyleSettingsTest, KeysAloneWalkChooseEditAndAScreenReaderHearsNamesAndTheChoice) {
  const std::string userId = signIn();
  QStringList ids;
  // Thirty prompts, more than fit in the view, so moving by keyboard has to scroll.
  for (int i = 1; i <= 30; ++i) ids << QStringLiteral("p%1").arg(i);
  ASSERT_TRUE(showCustomTab(userId, ids, "p1"));
  StyleSettingsPane& page = *pane;
  page.activateWindow();
  const auto focus = [&] { return page.window()->focusWidget(); };
  const auto name = [](QWidget* widget) {
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
    return spoken ? spoken->text(QAccessible::Name) : QString();
  };
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focus(), key, modifiers);
  };

  // The tabs: page tabs, the shown one selected.
  QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(child(page, "customTab"));
  EXPECT_EQ(tab->role(), QAccessible::PageTab);
  EXPECT_EQ(tab->text(QAccessible::Name), "自定义");
  EXPECT_TRUE(tab->state().selected);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(child(page, "presetTab"))->state().selected);

  child(page, "customTab")->setFocus(Qt::TabFocusReason);
  QStringList heard;
  // Seven Tabs from the custom tab: 新建, then for each row the card, its edit button and its delete
  // button.
  for (int i = 0; i < 7; ++i) {
    press(Qt::Key_Tab);
    heard << name(focus());
  }
  EXPECT_EQ(heard, (QStringList{"新建", "风格 p1", "编辑：风格 p1", "删除：风格 p1", "风格 p2",
                                "编辑：风格 p2", "删除：风格 p2"}));
  QAccessibleInterface* chosen =
      QAccessible::queryAccessibleInterface(child(page, "customPrompt_p1"));
  // The card is announced as a radio button, checked and selected when it is the choice.
  EXPECT_EQ(chosen->role(), QAccessible::RadioButton);
  EXPECT_TRUE(chosen->state().checked);
  EXPECT_TRUE(chosen->state().selected);
  EXPECT_FALSE(
      QAccessible::queryAccessibleInterface(child(page, "customPrompt_p2"))->state().checked);

  // Back to p2's card, chosen with Space.
  press(Qt::Key_Tab, Qt::ShiftModifier);
  // Two Shift+Tabs from p2's delete button pass its edit button and reach p2's card.
  press(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(focus(), child(page, "customPrompt_p2"));
  saveScreenshot(page, "style_custom_keyboard_focus");
  press(Qt::Key_Space);
  EXPECT_EQ(settings.writingStyleKey(), "custom:p2");
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(focus())->state().checked);

  // Down the list past the rows in view: each row scrolls into view as it is reached.
  const auto& prompts = list("customContent");
  // Each row takes three Tab stops, so 60 presses from p2's card move 20 rows, to p22's card,
  // which is scrolled fully into view.
  for (int i = 0; i < 3 * 20; ++i) press(Qt::Key_Tab);
  ASSERT_EQ(focus(), child(page, "customPrompt_p22"));
  EXPECT_TRUE(wholyShown(*focus(), *prompts.viewport()));

  // Return on a row's edit button opens the sheet, named by its title.
  press(Qt::Key_Tab);
  ASSERT_EQ(name(focus()), "编辑：风格 p22");
  // Return on the edit button opens the sheet. Its accessible name is the title, and the fields
  // are named 名称 and 风格具体要求.
  press(Qt::Key_Return);
  auto* sheet = child<QWidget>(page, "editPromptSheet");
  ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sheet)->text(QAccessible::Name),
            "编辑自定义风格");
  auto* nameField = child<QLineEdit>(*sheet, "promptNameField");
  EXPECT_EQ(nameField->text(), "风格 p22");
  EXPECT_EQ(name(nameField), "名称");
  EXPECT_EQ(name(child(*sheet, "promptTextEditor")), "风格具体要求");
}

TEST_F(StyleSettingsTest, PresetCardsAreReachedFromTheTabsAndChosenWithReturn) {
  signIn();
  StyleSettingsPane& page = showPane();
  page.activateWindow();
  ASSERT_TRUE(presetsLoaded());
  const auto focus = [&] { return page.window()->focusWidget(); };
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focus(), key, modifiers);
  };
  child(page, "presetTab")->setFocus(Qt::TabFocusReason);
  // Tab order: the preset tab, the custom tab, then the cards in list order.
  press(Qt::Key_Tab);
  EXPECT_EQ(focus(), child(page, "customTab"));
  press(Qt::Key_Tab);
  EXPECT_EQ(focus(), child(page, "presetCard_casual"));
  press(Qt::Key_Tab);
  ASSERT_EQ(focus(), child(page, "presetCard_formal"));
  press(Qt::Key_Return);
  EXPECT_EQ(settings.writingStyleKey(), "formal");
  auto* chosen = child<ui::pane::SelectableCard>(page, "presetCard_formal");
  // The selection fades to 1.0, so the test waits for it before the screenshot.
  ASSERT_TRUE(waitUntil([&] { return chosen->selection() == 1.0; })) << "faded in";
  saveScreenshot(page, "style_preset_keyboard_focus");

  press(Qt::Key_Tab, Qt::ShiftModifier);
  press(Qt::Key_Tab, Qt::ShiftModifier);
  // Two Shift+Tabs from formal pass casual and leave the list for the custom tab. Space there
  // switches the tab.
  EXPECT_EQ(focus(), child(page, "customTab")) << "Shift+Tab leaves the list for the tabs";
  press(Qt::Key_Space);
  EXPECT_EQ(model().selectedTab(), StyleTab::custom);
}

}  // namespace
}  // namespace tolvane::test
