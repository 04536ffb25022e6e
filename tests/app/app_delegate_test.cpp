/*
 * Tests the application delegate's start-up, menus, alerts, first-launch flow, committed-text
 * typing and hotkey handling. Each test either calls launch() or builds an AppDelegate from
 * services(), possibly with some entries replaced, then reads `trace`, where the fixture records
 * service calls and log lines in order, and `alerts`, the shown alerts as "title|text". Since much
 * of the delegate's work is posted to later turns of the event loop, tests spin the loop with
 * spinFor or waitUntil before checking. Some tests also save screenshots of the menus and alerts.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app_fixture.h"
#include "cloud/tolvane_api_service.h"
#include "overlay/floating_window_controller.h"
#include "settings/notifications.h"
#include "stores/usage_stats.h"
#include "ui/main/history_view.h"
#include "ui/main/history_view_model.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/settings_window_controller.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

// The menu's items as "title shortcut", separators as "-".
QStringList items(const QMenu& menu) {
  // Submenus are listed recursively in brackets, and trimming keeps an item without a shortcut
  // free of a trailing space, as with "打开Tolvane".
  QStringList result;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      result << "-";
    } else if (action->menu()) {
      result << action->text() + " [" + items(*action->menu()).join(", ") + "]";
    } else {
      result << (action->text() + " " + action->shortcut().toString()).trimmed();
    }
  }
  return result;
}

using AppDelegateTest = AppTest;

// The whole start-up sequence must appear in exactly this order, from the microphone check to the
// ready line.
TEST_F(AppDelegateTest, StartUpRunsItsStepsInOrder) {
  auto delegate = launch();
  EXPECT_EQ(trace, QStringList({
                       "[Tolvane] ✅ 麦克风权限已授权",
                       "accessibility",
                       "[Tolvane] ✅ Accessibility 权限已授予",
                       "modelCheck",
                       "prepareRecognizer",
                       "createDictation",
                       "translateKey 58/0",
                       "register 63/0",
                       "installMainMenu",
                       "showMainWindow",
                       "checkUpdate",
                       "[Tolvane] 🚀 Tolvane已就绪（Accessibility 注入模式）",
                   }));
  EXPECT_TRUE(delegate->isRunning());
  ASSERT_TRUE(delegate->floatingWindowController());
  EXPECT_TRUE(delegate->floatingWindowController()->panel());
  EXPECT_FALSE(delegate->floatingWindowController()->panel()->isVisible());
  ASSERT_TRUE(delegate->statusItem());
  // The application keeps running with no window open, living in the status item.
  EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(AppDelegateTest, TheMenusAndTheStatusItem) {
  auto delegate = launch();
  ASSERT_TRUE(delegate->mainMenu());
  QStringList menus;
  for (QAction* action : delegate->mainMenu()->actions()) {
    // Every top-level action is expected to carry a menu; its menu is dereferenced without a
    // check.
    menus << action->text() + " [" + items(*action->menu()).join(", ") + "]";
  }
  EXPECT_EQ(menus,
            QStringList({"Tolvane [关于Tolvane, -, 退出Tolvane Ctrl+Q]",
                         "编辑 [撤销 Ctrl+Z, 重做 Ctrl+Shift+Z, -, 剪切 Ctrl+X, 拷贝 Ctrl+C, "
                         "粘贴 Ctrl+V, 全选 Ctrl+A]"}));

  QSystemTrayIcon* item = delegate->statusItem();
  EXPECT_EQ(item->toolTip(), "Tolvane");
  EXPECT_FALSE(item->icon().isNull());
  QMenu* menu = item->contextMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(items(*menu), QStringList({"打开Tolvane", "设置… Ctrl+,", "-", "退出Tolvane Ctrl+Q"}));
  // The menu is popped up so the screenshot shows it open.
  menu->popup(QPoint(0, 0));
  saveScreenshot(*menu, "status_menu");
  menu->hide();
  // Index 1 is "编辑", the second entry in the expected menu list.
  QMenu* edit = delegate->mainMenu()->actions().value(1)->menu();
  edit->popup(QPoint(0, 0));
  saveScreenshot(*edit, "main_menu_edit");
  edit->hide();

  trace.clear();
  // Triggering each non-separator item in order must yield one trace entry per item: main window,
  // settings, terminate.
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) action->trigger();
  }
  EXPECT_EQ(trace, QStringList({"showMainWindow", "showSettingsWindow", "terminate"}));
}

TEST_F(AppDelegateTest, TheMicrophoneStateDecidesTheLineAndTheAlert) {
  struct Case {
    MicrophoneAuthorization state;
    bool grant;
    QStringList lines;
    bool alert;
  };
  // Only a denied state leads to an alert; restricted and a refused request log a line but raise
  // no alert.
  const Case cases[] = {
      {MicrophoneAuthorization::notDetermined, true, {"[Tolvane] ✅ 麦克风权限: 已授权"}, false},
      {MicrophoneAuthorization::notDetermined, false, {"[Tolvane] ❌ 麦克风权限: 被拒绝"}, false},
      {MicrophoneAuthorization::restricted,
       true,
       {"[Tolvane] ❌ 麦克风权限受限制（企业/家长控制策略）"},
       false},
      {MicrophoneAuthorization::denied,
       true,
       {"[Tolvane] ❌ 麦克风权限被拒绝，请在系统设置 → 隐私与安全性 → 麦克风 中开启"},
       true},
  };
  for (const Case& c : cases) {
    microphone.state = c.state;
    screenshotName = c.alert ? "microphone_alert" : "";
    microphone.grantOnRequest = c.grant;
    AppDelegate delegate(services());
    trace.clear();
    alerts.clear();
    delegate.requestMicrophonePermission();
    EXPECT_EQ(trace, c.lines);
    // The alert comes on a later turn, so right after the request none has been shown.
    EXPECT_TRUE(alerts.isEmpty()) << "never at once";
    spinFor(20ms);
    EXPECT_EQ(alerts.size(), c.alert ? 1 : 0) << trace.join('\n').toStdString();
  }
  EXPECT_EQ(alerts.value(0),
            "需要麦克风权限|Tolvane需要麦克风权限才能进行语音识别。\n"
            "请前往「系统设置 → 隐私与安全性 → 麦克风」，开启Tolvane的访问权限。");
}

TEST_F(AppDelegateTest, TheMicrophoneAlertsButtons) {
  AppDelegate delegate(services());
  alertAnswer = "打开系统设置";
  // alertAnswer picks the button by its title; "打开系统设置" opens the microphone privacy pane, while
  // "稍后再说" does nothing.
  delegate.showMicrophoneAlert();
  EXPECT_EQ(trace, QStringList{"open x-apple.systempreferences:com.apple.preference.security?"
                               "Privacy_Microphone"});
  trace.clear();
  alertAnswer = "稍后再说";
  delegate.showMicrophoneAlert();
  EXPECT_TRUE(trace.isEmpty());
}

TEST_F(AppDelegateTest, ASettingsFolderThatCannotBeWrittenIsShownOnce) {
  // A file where the folder belongs: no one, root included, can save into it.
  const QString folder = env.configHome() + "/tolvane";
  // A plain file at the folder's path makes every save into it fail.
  QFile(folder).open(QIODevice::WriteOnly);
  screenshotName = "settings_save_alert";
  auto delegate = launch();  // notes the first launch: a save
  settings.setUsername(QStringLiteral("第二次"));
  ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
  // Flushing forces the pending save to fail again, so a second alert would have been queued if
  // the delegate repeated it.
  UserDefaults::flush();  // every save has failed; a second alert would be on its way
  spinFor(100ms);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].startsWith("无法保存设置|设置无法保存到文件夹 " + folder + "（"))
      << alerts[0].toStdString();
  EXPECT_TRUE(alerts[0].endsWith("）。\n\n本次运行中的更改仍然有效，但退出后将会丢失。"));
  EXPECT_EQ(trace.filter("[Tolvane] ⚠️ 无法保存设置文件").size(), 1);
  // The value set after the failure is still held in memory.
  EXPECT_EQ(settings.username(), "第二次");
}

// Both alerts look like the desktop's: an icon, a bold headline, and every line of the
// informative text on one line of the shown alert (no word broken apart).
TEST_F(AppDelegateTest, AlertsHaveAnIconABoldHeadlineAndUnbrokenLines) {
  AppServices s = services();
  QStringList checked;
  // runAlert is replaced so each box can be shown, inspected and screenshotted, then dismissed by
  // returning no button.
  s.runAlert = [&](QMessageBox& box) -> QAbstractButton* {
    box.show();
    QCoreApplication::processEvents();
    const QString name = box.objectName();
    checked << name;
    EXPECT_NE(box.icon(), QMessageBox::NoIcon) << name.toStdString();
    // These are the object names of the labels Qt creates inside a QMessageBox.
    auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label");
    EXPECT_TRUE(icon && icon->isVisible() && !icon->pixmap().isNull()) << name.toStdString();
    auto* headline = box.findChild<QLabel*>("qt_msgbox_label");
    EXPECT_TRUE(headline && headline->font().weight() >= QFont::Bold) << name.toStdString();
    auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel");
    EXPECT_NE(informative, nullptr);
    if (informative) {
      const QFontMetrics metrics(informative->font());
      for (const QString& line : box.informativeText().split('\n')) {
        // Each informative line must fit the label's width, otherwise the label would wrap it and
        // break a word.
        EXPECT_LE(metrics.horizontalAdvance(line), informative->contentsRect().width())
            << name.toStdString() << ": " << line.toStdString();
      }
    }
    saveScreenshot(box, name == "updateAlert" ? "update_alert" : "microphone_alert");
    box.hide();
    return nullptr;
  };
  AppDelegate delegate(s);
  delegate.showMicrophoneAlert();
  delegate.showUpdateAlert("1.9.3", "1.10.0", "https://example.com/download");
  // Order matters: the microphone alert was shown first.
  EXPECT_EQ(checked, (QStringList{"microphoneAlert", "updateAlert"}));
}

// The application menu's about alert looks like the others: a symbol, the name as a bold
// headline, room for its whole title, and buttons in Chinese.
TEST_F(AppDelegateTest, TheAboutAlertLooksLikeTheOtherAlerts) {
  AppServices s = services();
  bool shown = false;
  s.runAlert = [&](QMessageBox& box) -> QAbstractButton* {
    box.show();
    QCoreApplication::processEvents();
    shown = true;
    EXPECT_EQ(box.objectName(), "aboutAlert");
    EXPECT_EQ(box.windowTitle(), "关于Tolvane");
    auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label");
    EXPECT_TRUE(icon && icon->isVisible() && !icon->pixmap().isNull());
    auto* headline = box.findChild<QLabel*>("qt_msgbox_label");
    EXPECT_TRUE(headline && headline->text() == "Tolvane" &&
                headline->font().weight() >= QFont::Bold);
    EXPECT_TRUE(box.informativeText().contains(QCoreApplication::applicationVersion()));
    // The title and the title bar's buttons fit beside each other.
    EXPECT_GE(box.width(), QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) + 200);
    QStringList buttons;
    for (QAbstractButton* button : box.buttons()) buttons << button->text();
    EXPECT_EQ(buttons, QStringList{"好"});
    saveScreenshot(box, "about_alert");
    box.hide();
    return nullptr;
  };
  const QString version = QCoreApplication::applicationVersion();
  // A known version is set so the about text can be checked against it; the guard restores the
  // original for later tests.
  QCoreApplication::setApplicationVersion("1.2.3");
  const auto restore = qScopeGuard([&] { QCoreApplication::setApplicationVersion(version); });
  AppDelegate delegate(s);
  delegate.applicationDidFinishLaunching();
  QAction* about = nullptr;
  for (QAction* action : delegate.mainMenu()->actions().value(0)->menu()->actions()) {
    if (action->text() == "关于Tolvane") about = action;
  }
  ASSERT_TRUE(about);
  // An alert shown some other way is closed rather than left waiting.
  QTimer closer;
  // If the about alert bypasses runAlert, this timer closes whatever modal is open after 2 s, so
  // the test fails on `shown` instead of hanging.
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  closer.start(2000);
  about->trigger();
  EXPECT_TRUE(shown) << "the alert is not the application's own";
}

TEST_F(AppDelegateTest, AnUntrustedProcessIsToldAndStartUpGoesOn) {
  // Without trust the delegate logs that the system prompt was shown and keeps starting.
  accessibilityTrusted = false;
  auto delegate = launch();
  EXPECT_TRUE(trace.contains(
      "[Tolvane] ⚠️ 需要 Accessibility 权限，已弹出系统授权对话框"));
  EXPECT_TRUE(delegate->isRunning());
}

TEST_F(AppDelegateTest, WithoutAModelAClosedDownloadWindowQuitsBeforeAnythingElse) {
  modelInstalled = false;
  downloadCompletes = false;
  auto delegate = launch();
  EXPECT_EQ(
      trace.mid(trace.indexOf("modelCheck")),
      QStringList({"modelCheck", "download", "[Tolvane] ASR 模型未下载，退出应用", "terminate"}));
  EXPECT_FALSE(delegate->isRunning());
  EXPECT_FALSE(delegate->statusItem());
  EXPECT_FALSE(delegate->floatingWindowController());
  // Nothing after the model check was created, so there is no status item, floating window or
  // hotkey manager.
  EXPECT_FALSE(delegate->hasHotkeyManager());

  trace.clear();
  delegate->applicationWillTerminate();
  // With no hotkey manager, terminating only logs the exit line and skips "unregister".
  EXPECT_EQ(trace, QStringList{"[Tolvane] 👋 Tolvane已退出"}) << "no hotkey to unregister";
}

TEST_F(AppDelegateTest, ACompletedDownloadGoesOnWithStartUp) {
  modelInstalled = false;
  downloadCompletes = true;
  auto delegate = launch();
  EXPECT_EQ(trace.mid(trace.indexOf("modelCheck"), 3),
            QStringList({"modelCheck", "download", "prepareRecognizer"}));
  EXPECT_TRUE(delegate->isRunning());
}

TEST_F(AppDelegateTest, FirstLaunchSignedOutOpensTheAccountSectionHalfASecondLater) {
  QStringList sections;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::openSettingsSection, &context, [&](const Notification& n) {
        trace << "section " + n.userInfo.value(Notifications::Key::section).toString();
      });
  ASSERT_FALSE(hasLaunchedBefore());
  // When the window is shown, counted from before the launch: a timer never fires early.
  QElapsedTimer clock;
  qint64 shownAfterMs = -1;
  AppServices withClock = services();
  // The original shower is captured by value and still called, so the section request follows it
  // in the trace.
  withClock.showSettingsWindow = [&, show = withClock.showSettingsWindow] {
    shownAfterMs = clock.elapsed();
    show();
  };
  clock.start();
  auto delegate = std::make_unique<AppDelegate>(withClock);
  delegate->applicationDidFinishLaunching();
  EXPECT_TRUE(hasLaunchedBefore());
  ASSERT_TRUE(waitUntil([&] { return trace.contains("section 账户"); }, 10s));
  EXPECT_GE(shownAfterMs, 500);
  EXPECT_EQ(trace.mid(trace.indexOf("showSettingsWindow")),
            QStringList({"showSettingsWindow", "section 账户"}));

  // The next launch asks nothing.
  delegate.reset();
  trace.clear();
  auto second = launch();
  // 700 ms outlasts the 500 ms delay, so a window would have appeared if the second launch asked
  // for one.
  spinFor(700ms);
  EXPECT_FALSE(trace.contains("showSettingsWindow"));
  EXPECT_FALSE(trace.contains("section 账户"));
}

TEST_F(AppDelegateTest, FirstLaunchSignedInOpensNoSettingsButIsNoted) {
  signIn();
  auto delegate = launch();
  EXPECT_TRUE(hasLaunchedBefore());
  spinFor(700ms);
  EXPECT_FALSE(trace.contains("showSettingsWindow"));
}

TEST_F(AppDelegateTest, CommittedTextIsTypedOnALaterTurn) {
  auto delegate = launch();
  trace.clear();
  using namespace Notifications;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // A post with no text, one with only rawText and one whose text is not a string all type
  // nothing.
  center.post(commitText);
  center.post(commitText, {{Key::rawText, QStringLiteral("原文")}});
  center.post(commitText, {{Key::text, 42}});
  spinFor(20ms);
  EXPECT_TRUE(trace.isEmpty()) << trace.join('\n').toStdString();

  center.post(commitText,
              {{Key::text, QStringLiteral("你好")}, {Key::rawText, QStringLiteral("x")}});
  // The log line is written during the post, but the typing itself waits for a later turn.
  EXPECT_EQ(trace, QStringList{"[Tolvane] 📝 注入文本: 你好"}) << "not typed inside the post";
  center.post(commitText, {{Key::text, QStringLiteral("第二句")}});
  // Both log lines come before either injection, and the injections keep the order of the posts.
  ASSERT_TRUE(waitUntil([&] { return trace.size() == 4; }));
  EXPECT_EQ(trace, QStringList({"[Tolvane] 📝 注入文本: 你好", "[Tolvane] 📝 注入文本: 第二句",
                                "inject 你好", "inject 第二句"}));
}

// The commit saves the dictation and hands its text to the typing before a shown history page
// spends any time on it.
TEST_F(AppDelegateTest, AShownHistoryPageFollowsACommitAfterItsTextIsTyped) {
  TolvaneApiService api(settings);
  std::unique_ptr<UsageStats> stats;
  std::unique_ptr<ui::HistoryView> page;
  qsizetype savedWhenTyped = -1;
  int rowsWhenTyped = -1;
  AppServices s = services();
  // In the application's order: the statistics store observes commits before the delegate.
  s.createDictation = [&] {
    stats = std::make_unique<UsageStats>(settings, api, UserDefaults::standard());
  };
  s.showMainWindow = [&] {
    page = std::make_unique<ui::HistoryView>(*stats);
    page->show();
  };
  s.injectText = [&](const QString&) {
    // Captured at the moment of typing: how many dictations are saved and how many rows the page
    // shows.
    savedWhenTyped = stats->history().size();
    rowsWhenTyped = page->model().rows()->rowCount();
  };
  AppDelegate delegate(s);
  delegate.applicationDidFinishLaunching();
  ASSERT_NE(page, nullptr);

  NotificationCenter::defaultCenter().post(Notifications::commitText,
                                           {{Notifications::Key::text, QStringLiteral("你好")}});
  ASSERT_TRUE(
      waitUntil([&] { return savedWhenTyped >= 0 && page->model().rows()->rowCount() == 1; }));
  EXPECT_EQ(savedWhenTyped, 1) << "recorded before the typing";
  EXPECT_EQ(rowsWhenTyped, 0) << "the page followed after the typing";
}

TEST_F(AppDelegateTest, AHotkeyChangeReRegistersBothKeys) {
  auto delegate = launch();
  trace.clear();
  // 0x40000 is 262144, the value the registration trace prints.
  settings.setActivateHotkey(HotkeyDescriptor{49, 0x40000});
  settings.setTranslateHotkey(std::nullopt);
  NotificationCenter::defaultCenter().post(Notifications::hotkeyChanged);
  // A hotkey change unregisters, sets the translate key (none here), then registers the new
  // activation key.
  EXPECT_EQ(trace, QStringList({"unregister", "translateKey none", "register 49/262144"}));

  trace.clear();
  delegate->applicationWillTerminate();
  // Terminating unregisters the hotkey before the exit line.
  EXPECT_EQ(trace, QStringList({"unregister", "[Tolvane] 👋 Tolvane已退出"}));
}

TEST_F(AppDelegateTest, AnotherLaunchShowsTheMainWindowWhenNoneIsOpen) {
  auto delegate = launch();
  trace.clear();
  // With false the delegate shows the main window; with true it shows nothing. Both calls return
  // true.
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
  EXPECT_EQ(trace, QStringList{"showMainWindow"});
  trace.clear();
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
  EXPECT_TRUE(trace.isEmpty());
}

TEST_F(AppDelegateTest, FirstLaunchOpensTheRealSettingsWindowOnTheAccountSection) {
  AppServices real = services();
  real.showSettingsWindow = nullptr;  // the delegate's own settings window
  AppDelegate delegate(real);
  delegate.applicationDidFinishLaunching();
  ui::SettingsWindowController& controller = delegate.settingsWindowController();
  // The controller is created once and reused on every call.
  EXPECT_EQ(&delegate.settingsWindowController(), &controller) << "created once";
  // The window stays hidden until the delayed first-launch request shows it on the account
  // section.
  EXPECT_FALSE(controller.window()->isVisible());
  ASSERT_TRUE(waitUntil(
      [&] { return controller.view()->selectedSection() == SettingsSection::account; }, 10s));
  EXPECT_TRUE(controller.window()->isVisible());
  saveScreenshot(*controller.window(), "first_launch_account_settings");
}

}  // namespace
