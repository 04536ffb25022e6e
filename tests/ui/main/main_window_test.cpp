/*
 * Tests the main window through its real widgets. The fixture shows the window, sidebar buttons
 * are clicked by object name, and children of the current page are found by object name.
 * Dictations are simulated by posting start, commit and idle notifications, which the stats,
 * history and guide pages follow. List pages update their rows on a later event-loop turn, so the
 * rows helper processes events before it reads them. Screenshots are saved at many states. The
 * destructor resets the static settings and style-page hooks so later tests do not inherit them.
 */
#include "ui/main/main_window_controller.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/main/dictionary_view.h"
#include "ui/main/dictionary_view_model.h"
#include "ui/main/entry_list.h"
#include "ui/main/guide_view.h"
#include "ui/main/guide_view_model.h"
#include "ui/main/history_view.h"
#include "ui/main/history_view_model.h"
#include "ui/main/main_sidebar_view.h"
#include "ui/main/page_widgets.h"
#include "ui/main/settings_opener.h"
#include "ui/main/stats_view.h"
#include "ui_main_fixture.h"

using namespace tolvane;
using namespace tolvane::ui;
using namespace std::chrono_literals;
using test::historyEntry;

namespace {

// Finds a descendant by object name. On a miss it records a failure naming the child but still
// returns nullptr, so callers must not rely on the result then.
template <class T>
T* child(QWidget* parent, const QString& name) {
  T* found = parent->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// The rows a list page lists, top to bottom, once it has followed the stores.
QList<QModelIndex> rows(QWidget* page) {
  // Processes events first because list pages follow store changes on a later turn; without this,
  // rows posted just before would be missing.
  QCoreApplication::processEvents();
  auto* list = page->findChild<EntryListView*>("list");
  EXPECT_NE(list, nullptr);
  QList<QModelIndex> result;
  // The null check on list ends the loop rather than dereferencing a missing list.
  for (int row = 0; list && row < list->model()->rowCount(); ++row) {
    result << list->model()->index(row, 0);
  }
  return result;
}

// Clicks the button drawn at the end of the row.
void clickRowButton(QWidget* page, const QModelIndex& row) {
  auto* list = page->findChild<EntryListView*>("list");
  ASSERT_NE(list, nullptr);
  // Scrolling first keeps the button's center inside the viewport for rows below the visible area,
  // so the click lands on that row.
  list->scrollTo(row);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->buttonRect(row).center());
}

bool isCopied(const QModelIndex& row) {
  // EntryDoneRole is true while a row shows its copy confirmation.
  return row.data(EntryDoneRole).toBool();
}

// Types the text as key presses, one character after another (any script).
void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // Each character is sent as event text with Key_unknown, so characters with no key code, such
    // as CJK or emoji, still reach the widget as typed input.
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Posts the three notifications synchronously and in recording order, standing in for a full
// dictation without a recognizer.
void dictate(const QString& text, const QString& raw) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(Notifications::startRecording);
  center.post(Notifications::commitText, {{"text", text}, {"rawText", raw}});
  center.post(Notifications::idle);
}

class MainWindowTest : public test::UiMainTest {
 protected:
  // Showing the window and processing events lets it take its size and layout before tests read
  // its geometry.
  MainWindowTest() : controller(stats, settings, dictionary) {
    controller.window()->show();
    QCoreApplication::processEvents();
  }
  ~MainWindowTest() override {
    setSettingsWindowShower(nullptr);
    MainWindowController::setStylePageFactory(nullptr);
  }

  MainSidebarView& root() { return controller.rootView(); }
  void select(MainSection section) {
    // Sidebar buttons are named "nav." followed by the section's raw value; for example, the stats
    // button is "nav.统计".
    QTest::mouseClick(child<MainNavButton>(&root(), "nav." + rawValue(section)), Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  void shoot(const QString& name) {
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::saveScreenshot(*controller.window(), name));
  }

  // Chinese, English and emoji, one of them rewritten; the last from last month.
  void populate() {
    const QDateTime now = QDateTime::currentDateTime();
    seedStats({historyEntry("明天下午三点在会议室开项目评审会。",
                            "明天下午三点在会议室开项目评审会", 6.4, now.addSecs(-60)),
               historyEntry("Let's ship the release on Friday 🚀", "lets ship the release on friday",
                            4.2, now.addSecs(-3600)),
               historyEntry("好的👌 收到", "好的👌 收到", 1.8, now.addDays(-1)),
               historyEntry("Tolvane 的语音输入可以自动纠正错别字，还能根据所选风格润色整段文字，"
                            "让长句读起来更加通顺自然，适合写邮件、写周报或者记录会议纪要。",
                            "", 3725, now.addDays(-30))},
              3725 + 6.4 + 4.2 + 1.8, 150);
    for (const auto& [word, category] :
         std::initializer_list<std::pair<const char*, DictionaryCategory>>{
             {"其他备注", DictionaryCategory::other},
             {"Orvik", DictionaryCategory::company},
             {"Kubernetes", DictionaryCategory::term},
             {"杭州", DictionaryCategory::place},
             {"张伟", DictionaryCategory::person}}) {
      dictionary.addEntry(QString::fromUtf8(word), category);
    }
  }

  MainWindowController controller;
};

TEST_F(MainWindowTest, TheWindowAndItsSidebar) {
  QWidget* window = controller.window();
  EXPECT_EQ(window->windowTitle(), "Tolvane");
  // The window opens at 800x560. Resizing below the 680x480 minimum clamps it, while the sidebar
  // keeps a width of 176 at every size.
  EXPECT_EQ(window->size(), QSize(800, 560));
  EXPECT_EQ(window->minimumSize(), QSize(680, 480));
  EXPECT_EQ(root().selected(), MainSection::stats);
  EXPECT_NE(qobject_cast<StatsView*>(root().page()), nullptr);
  EXPECT_TRUE(child<MainNavButton>(&root(), "nav.统计")->isSelected());

  window->resize(600, 400);  // below the minimum
  QCoreApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(680, 480));
  EXPECT_EQ(child<QWidget>(&root(), "sidebar")->width(), 176);
  shoot("main_window_minimum");
  window->resize(1100, 700);
  QCoreApplication::processEvents();
  EXPECT_EQ(child<QWidget>(&root(), "sidebar")->width(), 176);
  window->resize(800, 560);

  // Closing only hides: the same window comes back on the same page.
  select(MainSection::history);
  // Closing only hides the window: showWindow brings back the same window still on the history
  // page.
  window->close();
  EXPECT_FALSE(window->isVisible());
  controller.showWindow();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(root().selected(), MainSection::history);
}

TEST_F(MainWindowTest, SwitchingSectionsRebuildsThePage) {
  select(MainSection::dictionary);
  QPointer<QWidget> first = root().page();
  typeText(child<QLineEdit>(first, "searchField"), "abc");
  EXPECT_EQ(static_cast<DictionaryView*>(first.data())->model().searchText(), "abc");

  // Choosing the section that is already selected keeps the same page object, so its typed search
  // survives.
  select(MainSection::dictionary);  // the row already selected: nothing changes
  EXPECT_EQ(root().page(), first.data());

  select(MainSection::history);
  // The QPointer is already null, so the old page was deleted synchronously during the switch, not
  // deferred.
  EXPECT_TRUE(first.isNull()) << "the previous page is discarded at once";
  select(MainSection::dictionary);
  auto* again = qobject_cast<DictionaryView*>(root().page());
  ASSERT_NE(again, nullptr);
  // The rebuilt page starts with an empty search in both the model and the field.
  EXPECT_EQ(again->model().searchText(), "");
  EXPECT_EQ(child<QLineEdit>(again, "searchField")->text(), "");
  EXPECT_TRUE(child<MainNavButton>(&root(), "nav.词典")->isSelected());
  EXPECT_FALSE(child<MainNavButton>(&root(), "nav.历史")->isSelected());
}

TEST_F(MainWindowTest, TheStylePageComesFromTheInstalledFactory) {
  select(MainSection::style);
  // With no factory installed, the style section still shows a non-null page.
  EXPECT_NE(root().page(), nullptr) << "without a factory the page is empty";
  shoot("main_style_without_pane");
  MainWindowController::setStylePageFactory([] {
    auto* page = new QLabel("style pane");
    page->setObjectName("stylePane");
    return page;
  });
  // Switching away and back builds the style page again, this time from the factory just
  // installed.
  select(MainSection::guide);
  select(MainSection::style);
  EXPECT_EQ(root().page()->objectName(), "stylePane");
}

TEST_F(MainWindowTest, TheFootButtonsShowSettingsThenAskForTheirSection) {
  QStringList steps;
  MainWindowController::setSettingsWindowHook([&] { steps << "show"; });
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &root(), [&](const Notification& n) {
        steps << n.userInfo.value(Notifications::Key::section).toString();
      });
  auto* account = child<MainBottomIconButton>(&root(), "accountButton");
  EXPECT_EQ(account->toolTip(), "账户");
  QTest::mouseClick(account, Qt::LeftButton);
  // The hook runs at once, while the section request comes on a later turn; each button gives the
  // pair "show" then its section.
  EXPECT_EQ(steps, QStringList{"show"});
  ASSERT_TRUE(test::waitUntil([&] { return steps.size() == 2; }));
  QTest::mouseClick(child<MainBottomIconButton>(&root(), "settingsButton"), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return steps.size() == 4; }));
  EXPECT_EQ(steps, (QStringList{"show", "账户", "show", "通用"}));
}

TEST_F(MainWindowTest, PagesShowDictationsRecordedWhileOpen) {
  const auto card = [&](const char* name) {
    return child<StatCard>(root().page(), QString::fromLatin1(name))->value();
  };
  const auto todayCount = [&] {
    return child<QLabel>(child<QWidget>(root().page(), "todayBox"), "count")->text();
  };
  EXPECT_EQ(card("countCard"), "0 次");
  // "你好，世界" counts 5 characters, the full-width comma included. Because it differs from the raw
  // text it counts as optimized, so the rate is 1 of 1, 100%.
  dictate("你好，世界", "你好世界");
  EXPECT_EQ(card("countCard"), "1 次");
  EXPECT_EQ(card("totalCharactersCard"), "5 字");
  EXPECT_EQ(card("optimizedCountCard"), "1 次");
  EXPECT_EQ(card("optimizationRateCard"), "100%");
  EXPECT_EQ(todayCount(), "1 次");

  select(MainSection::history);
  dictate("第二条", "第二条");
  auto list = rows(root().page());
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].data().toString(), "第二条");
  // A row whose final text equals its raw text has no detail line; a rewritten row shows "原文: "
  // followed by the raw text.
  EXPECT_FALSE(list[0].data(EntryDetailRole).isValid()) << "no rewrite, no 原文 line";
  EXPECT_EQ(list[1].data(EntryDetailRole).toString(), "原文: 你好世界");

  select(MainSection::stats);
  // Clearing resets every card to zero and empties the stored history.
  QTest::mouseClick(child<QPushButton>(root().page(), "clearStatsButton"), Qt::LeftButton);
  EXPECT_EQ(card("countCard"), "0 次");
  EXPECT_EQ(card("totalDurationCard"), "0秒");
  EXPECT_EQ(card("averageCharactersCard"), "0 字");
  EXPECT_EQ(card("optimizationRateCard"), "0%");
  EXPECT_TRUE(stats.history().isEmpty());
}

TEST_F(MainWindowTest, HistoryCopyConfirmsOnItsRowAndEndsWithThePage) {
  populate();
  select(MainSection::history);
  auto* page = static_cast<HistoryView*>(root().page());
  // The short confirmation delay lets the mark's expiry and the later closed-page check finish
  // quickly.
  page->model().setCopyConfirmationDelay(100ms);
  auto list = rows(page);
  ASSERT_EQ(list.size(), 4);
  clickRowButton(page, list[1]);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Let's ship the release on Friday 🚀");
  EXPECT_TRUE(isCopied(list[1]));
  // A copy on another row moves the mark: the earlier row loses it at once.
  clickRowButton(page, list[0]);
  EXPECT_FALSE(isCopied(list[1]));
  EXPECT_TRUE(isCopied(list[0]));
  ASSERT_TRUE(test::waitUntil([&] { return !isCopied(list[0]); }));

  // Search reaches the recognised text; a miss shows the empty state.
  typeText(child<QLineEdit>(page, "searchField"), "LETS");
  ASSERT_EQ(rows(page).size(), 1);
  child<QLineEdit>(page, "searchField")->setText("没有这个");
  EXPECT_TRUE(rows(page).isEmpty());
  EXPECT_EQ(child<QLabel>(page, "emptyMessage")->text(), "没有匹配结果");
  child<QLineEdit>(page, "searchField")->clear();

  // A page closed while a copy is confirmed is not touched by the pending reset.
  QPointer<QWidget> closed = page;
  // The copy leaves a 100ms reset pending, the page is then closed, and the 200ms spin lets that
  // reset's time pass with the page already deleted.
  clickRowButton(page, rows(page)[2]);
  select(MainSection::stats);
  EXPECT_TRUE(closed.isNull());
  test::spinFor(200ms);
}

TEST_F(MainWindowTest, TheHistoryTextUnderThePointerCanBeSelected) {
  populate();
  select(MainSection::history);
  auto* page = static_cast<HistoryView*>(root().page());
  const auto list = rows(page);
  ASSERT_EQ(list.size(), 4);
  // Collects only visible labels named selectableText; hovering a row shows one over that row's
  // text.
  const auto selectable = [&] {
    QList<QLabel*> shown;
    for (QLabel* label : page->findChildren<QLabel*>("selectableText")) {
      if (label->isVisible()) shown << label;
    }
    return shown;
  };
  EXPECT_TRUE(selectable().isEmpty());
  QTest::mouseMove(page->list().viewport(), page->list().visualRect(list[0]).center());
  ASSERT_TRUE(test::waitUntil([&] { return selectable().size() == 1; }));
  QLabel* text = selectable()[0];
  EXPECT_EQ(text->text(), "明天下午三点在会议室开项目评审会。");
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Selecting two characters from the start gives the row's first two CJK characters.
  text->setSelection(0, 2);
  EXPECT_EQ(text->selectedText(), "明天");

  QTest::mouseMove(page->list().viewport(), page->list().visualRect(list[3]).center());
  ASSERT_TRUE(test::waitUntil(
      [&] { return selectable().size() == 1 && selectable()[0]->text().startsWith("Tolvane"); }));
  selectable()[0]->setSelection(0, 7);
  shoot("main_history_text_selected");
}

TEST_F(MainWindowTest, DictionaryAddsFiltersAndDeletes) {
  select(MainSection::dictionary);
  auto* page = static_cast<DictionaryView*>(root().page());
  EXPECT_EQ(child<QLabel>(page, "emptyMessage")->text(),
            "添加常用人名、地名、术语等，\n帮助语音识别更准确。");
  auto* field = child<QLineEdit>(page, "newWordField");
  auto* add = child<QToolButton>(page, "addButton");
  auto* picker = child<QComboBox>(page, "categoryPicker");
  EXPECT_EQ(picker->currentText(), "术语");
  // Whitespace-only input leaves the add button disabled; Return adds nothing and keeps the
  // field's text.
  typeText(field, "   ");
  EXPECT_FALSE(add->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(dictionary.entries().isEmpty());
  EXPECT_EQ(field->text(), "   ");

  field->clear();
  // Surrounding spaces are trimmed, the default category is used, and the field is emptied after
  // adding.
  typeText(field, " 张三 ");
  EXPECT_TRUE(add->isEnabled());
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(dictionary.entries().size(), 1);
  EXPECT_EQ(dictionary.entries()[0].word, "张三");
  EXPECT_EQ(dictionary.entries()[0].category, DictionaryCategory::term);
  EXPECT_EQ(field->text(), "");
  picker->setCurrentIndex(0);
  // setCurrentIndex does not emit activated, so the signal is emitted by hand to stand for the
  // user's choice; index 0 is the person category.
  emit picker->activated(0);
  typeText(field, "李四");
  QTest::mouseClick(add, Qt::LeftButton);
  // The new word is at index 0, which shows the dictionary keeps entries newest first.
  EXPECT_EQ(dictionary.entries()[0].category, DictionaryCategory::person);
  EXPECT_EQ(picker->currentText(), "人名") << "the picker keeps its category";
  EXPECT_EQ(rows(page).size(), 2);

  auto* person = child<CategoryPill>(page, "pill.person");
  QTest::mouseClick(person, Qt::LeftButton);
  EXPECT_TRUE(person->isSelected());
  EXPECT_FALSE(child<CategoryPill>(page, "pill.all")->isSelected());
  ASSERT_EQ(rows(page).size(), 1);
  typeText(child<QLineEdit>(page, "searchField"), "王");
  EXPECT_TRUE(rows(page).isEmpty());
  EXPECT_EQ(child<QLabel>(page, "emptyMessage")->text(), "没有匹配的词条");
  child<QLineEdit>(page, "searchField")->clear();
  // Clicking the selected pill again returns the filter to all categories.
  QTest::mouseClick(person, Qt::LeftButton);
  EXPECT_TRUE(child<CategoryPill>(page, "pill.all")->isSelected());

  // Row 1 is the older, first-added word, so its delete button leaves only the newer one.
  clickRowButton(page, rows(page)[1]);
  ASSERT_EQ(dictionary.entries().size(), 1);
  EXPECT_EQ(dictionary.entries()[0].word, "李四");
  EXPECT_EQ(rows(page).size(), 1);
}

// The list pages by keyboard alone, each control named for a screen reader and the focused list
// visibly marked.
TEST_F(MainWindowTest, TheListPagesByKeyboardAlone) {
  populate();
  // Making the window active lets focus changes and key clicks reach its widgets.
  QApplication::setActiveWindow(controller.window());
  const auto tabToList = [](QWidget* page) {
    auto* list = child<EntryListView>(page, "list");
    child<QLineEdit>(page, "searchField")->setFocus();
    // Up to 20 Tab presses bound the loop, so a list outside the Tab order fails the test instead
    // of looping forever.
    for (int i = 0; i < 20 && QApplication::focusWidget() != list; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), list) << "the list is in the Tab order";
    return list;
  };
  const auto everyFocusableControlIsNamed = [](QWidget* page) {
    int checked = 0;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
      // Only visible widgets that take Tab focus are checked, because those are the ones a
      // keyboard user reaches.
      if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(accessible, nullptr);
      EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
          << widget->metaObject()->className() << " " << widget->objectName().toStdString();
      ++checked;
    }
    // The search field and the list at least.
    EXPECT_GE(checked, 2) << "no focusable control was shown";
  };

  select(MainSection::history);
  QWidget* history = root().page();
  // Typing shows the field's clear button, so that button is checked for a name as well.
  child<QLineEdit>(history, "searchField")->setText("L");  // shows the clear button
  everyFocusableControlIsNamed(history);
  child<QLineEdit>(history, "searchField")->clear();
  EntryListView* list = tabToList(history);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->currentIndex().row(), 0);
  QTest::keyClick(list, Qt::Key_Down);
  // Down moves to row 1 and Return copies it, giving the same result as clicking its row button.
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Let's ship the release on Friday 🚀");
  EXPECT_TRUE(isCopied(rows(history)[1]));
  const QImage focused = list->grab().toImage();
  child<QLineEdit>(history, "searchField")->setFocus();
  EXPECT_NE(list->grab().toImage(), focused) << "the focus is seen";

  select(MainSection::dictionary);
  QWidget* dictionary = root().page();
  everyFocusableControlIsNamed(dictionary);
  auto* add = child<QToolButton>(dictionary, "addButton");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(add)->text(QAccessible::Name), "添加");
  typeText(child<QLineEdit>(dictionary, "newWordField"), "x");
  const QImage unfocused = add->grab().toImage();
  // The Tab reason lets the button draw keyboard-focus marking, which the image comparison then
  // detects.
  add->setFocus(Qt::TabFocusReason);
  EXPECT_NE(add->grab().toImage(), unfocused) << "the focus is seen";
  child<QLineEdit>(dictionary, "newWordField")->clear();
  auto* place = child<CategoryPill>(dictionary, "pill.place");
  QTest::mouseClick(place, Qt::LeftButton);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(place)->state().checked);
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(child<CategoryPill>(dictionary, "pill.all"))
                   ->state()
                   .checked);
  // Clicking the pill again clears the place filter, so the list shows all five words before the
  // delete.
  QTest::mouseClick(place, Qt::LeftButton);
  list = tabToList(dictionary);
  ASSERT_NE(list, nullptr);
  QTest::keyClick(list, Qt::Key_Down);
  // Newest first, row 1 is the place word (added fourth), so Delete removes it and the remaining
  // four stay in newest-first order.
  QTest::keyClick(list, Qt::Key_Delete);
  QStringList words;
  for (const DictionaryEntry& entry : this->dictionary.entries()) words << entry.word;
  EXPECT_EQ(words, (QStringList{"张伟", "Kubernetes", "Orvik", "其他备注"}));
  EXPECT_EQ(rows(dictionary).size(), 4);
}

TEST_F(MainWindowTest, EveryPageEmptyAndPopulated) {
  select(MainSection::stats);
  shoot("main_stats_empty");
  select(MainSection::history);
  shoot("main_history_empty");
  select(MainSection::dictionary);
  shoot("main_dictionary_empty");

  populate();
  select(MainSection::stats);
  shoot("main_stats_populated");
  auto* statsPage = static_cast<StatsView*>(root().page());
  // Scrolling to the maximum captures the lower part of the stats page.
  statsPage->verticalScrollBar()->setValue(statsPage->verticalScrollBar()->maximum());
  shoot("main_stats_populated_scrolled");
  select(MainSection::history);
  auto* history = static_cast<HistoryView*>(root().page());
  // Copying a row first makes the populated screenshot include a copy confirmation.
  clickRowButton(history, rows(history)[1]);
  shoot("main_history_populated");
  child<QLineEdit>(history, "searchField")->setText("没有这个");
  shoot("main_history_no_match");
  select(MainSection::dictionary);
  shoot("main_dictionary_populated");
  auto* dictionaryPage = root().page();
  QTest::mouseClick(child<CategoryPill>(dictionaryPage, "pill.place"), Qt::LeftButton);
  // The typed word is left unsubmitted, so the screenshot shows the field filled while the place
  // filter is on.
  typeText(child<QLineEdit>(dictionaryPage, "newWordField"), "西湖");
  shoot("main_dictionary_filtered");
  typeText(child<QLineEdit>(dictionaryPage, "searchField"), "xyz");
  shoot("main_dictionary_no_match");
}

TEST_F(MainWindowTest, GuideInEachState) {
  select(MainSection::guide);
  auto* page = static_cast<GuideView*>(root().page());
  auto* demo = child<QStackedWidget>(page, "demo");
  const auto shown = [&] { return demo->currentWidget()->objectName(); };
  EXPECT_EQ(shown(), "idleRecognition");
  EXPECT_EQ(child<KeyCapView>(demo->currentWidget(), "hotkeyCap")->label(), "Fn");
  EXPECT_FALSE(child<QPushButton>(page, "clearButton")->isEnabled());
  EXPECT_TRUE(child<QWidget>(page, "loginBanner")->isVisible());
  shoot("guide_idle_recognition");

  QTest::mouseClick(child<QPushButton>(page, "tab.翻译模式"), Qt::LeftButton);
  EXPECT_EQ(shown(), "idleTranslation");
  EXPECT_EQ(child<KeyCapView>(demo->currentWidget(), "translateHotkeyCap")->label(), "⌥");
  EXPECT_EQ(child<QLabel>(page, "targetLanguage")->text(), "说话内容将被翻译为 English");
  shoot("guide_idle_translation");

  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.post(Notifications::startRecording);
  // Recognition mode gives the pulsing dot one color; the translation recording further on must
  // give a different one.
  center.post(Notifications::recordingModeChanged, {{"isTranslateMode", false}});
  EXPECT_EQ(shown(), "recording");
  EXPECT_EQ(child<PulsingDotView>(page, "pulsingDot")->color(), QColor(0xFF, 0x3B, 0x30));
  EXPECT_TRUE(child<PulsingDotView>(page, "pulsingDot")->isPulsing());
  shoot("guide_recording");
  center.post(Notifications::stopRecording);
  // Processing text reads differently in recognition and in translation, as the later check shows.
  EXPECT_EQ(child<QLabel>(page, "processingText")->text(), "正在处理...");
  shoot("guide_processing");
  center.post(Notifications::commitText,
              {{"text", "明天下午三点开会。"}, {"rawText", "明天下午三点开会"}});
  EXPECT_EQ(shown(), "completed");
  EXPECT_EQ(child<QLabel>(page, "completedText")->text(), "识别完成！");
  EXPECT_EQ(child<QPlainTextEdit>(page, "rawTextPanel")->toPlainText(), "明天下午三点开会");
  EXPECT_TRUE(child<QPushButton>(page, "clearButton")->isEnabled());
  auto* rawPanel = child<QPlainTextEdit>(page, "rawTextPanel");
  rawPanel->setFocus();
  // The raw text panel takes focus but ignores typing.
  typeText(rawPanel, "x");
  EXPECT_EQ(rawPanel->toPlainText(), "明天下午三点开会") << "typing changes nothing";
  shoot("guide_completed");

  center.post(Notifications::startRecording);
  center.post(Notifications::recordingModeChanged, {{"isTranslateMode", true}});
  EXPECT_EQ(child<PulsingDotView>(page, "pulsingDot")->color(), QColor(0x00, 0x7A, 0xFF));
  shoot("guide_recording_translation");
  center.post(Notifications::stopRecording);
  EXPECT_EQ(child<QLabel>(page, "processingText")->text(), "正在翻译...");
  center.post(Notifications::commitText, {{"text", "See you at 3 pm."}, {"rawText", "下午三点见"}});
  EXPECT_EQ(child<QLabel>(page, "completedText")->text(), "翻译完成！");
  shoot("guide_completed_translation");

  // Clearing empties the panels but keeps the completed demo.
  QTest::mouseClick(child<QPushButton>(page, "clearButton"), Qt::LeftButton);
  EXPECT_EQ(child<QPlainTextEdit>(page, "optimizedTextPanel")->toPlainText(), "");
  EXPECT_EQ(shown(), "completed") << "clearing leaves the demo";

  // Setting a token hides the login banner. resetToIdle returns the demo to idle for the signed-in
  // screenshot, and the token is emptied afterwards.
  settings.setAuthToken("token");
  EXPECT_FALSE(child<QWidget>(page, "loginBanner")->isVisible());
  page->model().resetToIdle();
  shoot("guide_signed_in");
  settings.setAuthToken("");
}

TEST_F(MainWindowTest, GuideLoginOpensTheAccountSection) {
  select(MainSection::guide);
  QStringList steps;
  MainWindowController::setSettingsWindowHook([&] { steps << "show"; });
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &root(), [&](const Notification& n) {
        steps << n.userInfo.value(Notifications::Key::section).toString();
      });
  // The banner's login button goes through the same hook and section request as the sidebar's
  // account button.
  QTest::mouseClick(child<QPushButton>(root().page(), "loginButton"), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (QStringList{"show", "账户"}));
}

}  // namespace
