/*
 * Drives the main and settings windows through each of their pages and states, saving a screenshot
 * of each and checking its layout and its symbols. The fixture installs a fake accessibility trust
 * and a resources folder before any window exists, and its destructor removes the global hooks
 * again. look() lets pending work settle, saves a picture named after the locale, then collects
 * layout problems. lookAtTheMainWindow walks every section at two sizes and splits the style page
 * into its preset and custom tabs. populate fills defaults, the dictionary and the server so the
 * signed-in pass has content.
 */
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <clocale>

#include "platform/accessibility_trust.h"
#include "platform/user_defaults.h"
#include "stores/usage_stats.h"
#include "support/fakes/fixed_accessibility_trust.h"
#include "support/layout_check.h"
#include "ui/common/symbols.h"
#include "ui/main/main_section.h"
#include "ui/main/main_sidebar_view.h"
#include "ui/main/main_window_controller.h"
#include "ui/main/settings_opener.h"
#include "ui/settings/account_view.h"
#include "ui/settings/account_view_model.h"
#include "ui/settings/settings_pages_fixture.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/settings_window_controller.h"
#include "ui/settings/style_settings_pane.h"
#include "ui/settings/style_settings_view_model.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;
using ui::MainSection;

// Every page and pane of the windows, in the states a person meets, at the window's own size and
// (the main window) at its minimum size: screenshots for review, and checks that every control
// can be reached, every label read, and every symbol drawn. The program runs once in the C
// locale and once in zh_CN.UTF-8; screenshots carry the locale's name.
class WindowLookTest : public SettingsPagesTest {
 protected:
  // The shared trust and the resources variable must be in place before a window reads them;
  // SettingsWindowPanes writes its license file into this folder.
  WindowLookTest() {
    AccessibilityTrust::setShared(&accessibility);
    QDir().mkpath(resources());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
  }
  // Clears the style page factory, the settings window shower and the shared trust, so later tests
  // do not keep a lambda capturing this fixture or a pointer to its trust object.
  ~WindowLookTest() override {
    ui::MainWindowController::setStylePageFactory(nullptr);
    ui::setSettingsWindowShower(nullptr);
    AccessibilityTrust::setShared(nullptr);
    // Let every request a page started end before the server and client go.
    waitUntil([] { return false; }, 50ms);
  }

  QString resources() const { return env.root() + "/resources"; }

  // The C locale becomes lowercase "c", so a name reads like look_main_stats_signed_out_c; other
  // locales keep theirs, such as zh_CN.
  static QString localeName() {
    const QString name = QLocale::system().name();
    return name == QStringLiteral("C") ? QStringLiteral("c") : name;
  }

  // Saves the window as it stands, then checks it: the check scrolls, the picture does not.
  void look(QWidget& window, const QString& name) {
    // Settling first lets pending layout and paint work finish, so the picture and the check see
    // the same geometry.
    layout_detail::settle();
    EXPECT_TRUE(saveScreenshot(window, name + QLatin1Char('_') + localeName()));
    // Runs after the screenshot because the check scrolls the window, which would change the saved
    // picture.
    const QStringList problems = layoutProblems(window);
    EXPECT_TRUE(problems.isEmpty())
        << name.toStdString() << ":\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
  }

  // An empty list of unresolved names passes; otherwise the failure lists them comma-separated.
  static void expectEverySymbolDrawn() {
    EXPECT_TRUE(ui::Symbols::unresolvedNames().isEmpty())
        << ui::Symbols::unresolvedNames().join(QStringLiteral(", ")).toStdString();
  }

  // A history, a dictionary and custom styles with long and mixed-script texts.
  void populate(const std::string& userId) {
    const QDateTime now = QDateTime::currentDateTime();
    // Each entry gets a fresh UUID, so identical texts would still be distinct entries.
    const auto entry = [](const char* text, const char* raw, double duration, QDateTime date) {
      return HistoryEntry{QUuid::createUuid(), QString::fromUtf8(text), QString::fromUtf8(raw),
                          duration, date};
    };
    // The three durations sum to 6.4 + 4.2 + 3725 = 3735.6, the total stored below; the last entry
    // has no raw text and a long Chinese sentence dated a month back.
    const QList<HistoryEntry> history = {
        entry("明天下午三点在会议室开项目评审会。", "明天下午三点在会议室开项目评审会", 6.4,
              now.addSecs(-60)),
        entry("Let's ship the release on Friday 🚀", "lets ship the release on friday", 4.2,
              now.addSecs(-3600)),
        entry("Tolvane 的语音输入可以自动纠正错别字，还能根据所选风格润色整段文字，让长句读起来"
              "更加通顺自然，适合写邮件、写周报或者记录会议纪要。",
              "", 3725, now.addDays(-30))};
    auto defaults = UserDefaults::standard();
    defaults->setDouble(QStringLiteral("stats.totalDuration"), 3735.6);
    defaults->setInteger(QStringLiteral("stats.totalCharacters"), 120);
    defaults->setData(QStringLiteral("stats.history"), *HistoryEntry::encodeList(history));
    // Must follow the writes to defaults, since it reads the totals and history from there.
    stats.loadStats();
    dictionary.addEntry(QStringLiteral("张伟"), DictionaryCategory::person);
    dictionary.addEntry(QStringLiteral("Kubernetes"), DictionaryCategory::term);
    dictionary.addEntry(QStringLiteral("Orvik"), DictionaryCategory::company);
    // Two custom prompts, one Chinese and one English, for the signed-in user, shown later on the
    // style page's custom tab.
    server.setCustomPrompts(
        userId, {{"p1", "会议纪要", "把口语整理成条理清晰的会议纪要，列出决定与待办。", 0, {}, {}},
                 {"p2", "English email", "Rewrite as a short, polite English email.", 1, {}, {}}});
  }

  // The main window on each page, at its default and at its minimum size.
  void lookAtTheMainWindow(const QString& state) {
    // Set before the controller is built so its style page is a StyleSettingsPane on the fixture's
    // settings and api.
    ui::MainWindowController::setStylePageFactory(
        [this] { return new StyleSettingsPane(settings, api); });
    ui::MainWindowController controller(stats, settings, dictionary);
    QWidget& window = *controller.window();
    window.show();
    // The first pass uses 800×560 and gets no size suffix; the second uses the window's minimum
    // and adds "_minimum".
    for (const QSize size : {QSize(800, 560), window.minimumSize()}) {
      window.resize(size);
      const QString sizeName =
          size == QSize(800, 560) ? QStringLiteral("") : QStringLiteral("_minimum");
      for (const MainSection section : ui::allMainSections) {
        controller.rootView().setSelected(section);
        // Lets the section switch take effect before the page is inspected.
        QCoreApplication::processEvents();
        const QString name =
            QStringLiteral("look_main_%1%2_%3").arg(sectionName(section), sizeName, state);
        // The style pane may sit inside the page or be the page itself, so both lookups are tried.
        auto* style = controller.rootView().page()->findChild<StyleSettingsPane*>();
        if (!style) style = qobject_cast<StyleSettingsPane*>(controller.rootView().page());
        if (style) {
          // Waits for presets, shoots, switches to custom and waits for its prompts, then returns
          // to presets so the next size starts on the same tab.
          EXPECT_TRUE(waitUntil([&] { return !style->viewModel().isLoading(); }));
          look(window, name + QStringLiteral("_preset"));
          click(*style, QStringLiteral("customTab"));
          EXPECT_TRUE(waitUntil([&] { return !style->viewModel().isLoadingCustomPrompts(); }));
          look(window, name + QStringLiteral("_custom"));
          click(*style, QStringLiteral("presetTab"));
        } else {
          look(window, name);
        }
      }
    }
    expectEverySymbolDrawn();
  }

  // Gives the section's part of a screenshot name.
  static QString sectionName(MainSection section) {
    switch (section) {
      case MainSection::stats:
        return QStringLiteral("stats");
      case MainSection::history:
        return QStringLiteral("history");
      case MainSection::dictionary:
        return QStringLiteral("dictionary");
      case MainSection::style:
        return QStringLiteral("style");
      case MainSection::guide:
        return QStringLiteral("guide");
    }
    // Reached only for a value outside the listed enumerators; yields an empty string.
    return {};
  }

  // Built from the fixture's settings, api and standard defaults; populate writes those defaults
  // and reloads it.
  UsageStats stats{settings, api, UserDefaults::standard()};
  FixedAccessibilityTrust accessibility;
};

// Skips when LC_ALL is unset. setlocale with "" returns null if the asked locale is missing; for
// zh_CN.UTF-8 Qt's name must equal zh_CN. The C locale is restored afterwards.
TEST_F(WindowLookTest, TheLocaleAskedForIsInstalled) {
  const QByteArray asked = qgetenv("LC_ALL");
  if (asked.isEmpty()) GTEST_SKIP() << "the C locale";
  EXPECT_NE(std::setlocale(LC_ALL, ""), nullptr) << asked.constData() << " is not installed";
  EXPECT_EQ(QLocale::system().name(), QString::fromLatin1(asked).section(QLatin1Char('.'), 0, 0));
  std::setlocale(LC_ALL, "C");
}

TEST_F(WindowLookTest, MainWindowSignedOutAndEmpty) {
  lookAtTheMainWindow(QStringLiteral("signed_out"));
}

TEST_F(WindowLookTest, MainWindowSignedInWithData) {
  // signIn returns the user id whose custom prompts populate sets.
  populate(signIn());
  lookAtTheMainWindow(QStringLiteral("signed_in"));
}

TEST_F(WindowLookTest, SettingsWindowPanes) {
  // Eighty identical lines give the about pane a long license text to show when expanded.
  QFile notices(resources() + QStringLiteral("/THIRD-PARTY-LICENSES"));
  ASSERT_TRUE(notices.open(QIODevice::WriteOnly));
  for (int i = 0; i < 80; ++i) notices.write("Licensed under the Apache License, Version 2.0.\n");
  notices.close();

  ui::SettingsWindowController controller(settings);
  QWidget& window = *controller.window();
  ui::SettingsView& view = *controller.view();
  controller.showWindow();
  const auto open = [&](SettingsSection section) {
    view.setSelectedSection(section);
    QCoreApplication::processEvents();
  };

  // Two passes over the general pane: without and with the permission warning and folder row.
  for (const bool trusted : {true, false}) {
    accessibility.trusted = trusted;
    settings.setAsrModelPath(trusted ? QString()
                                     : QStringLiteral("/models/sherpa-onnx-paraformer-zh-2024-"
                                                      "03-09-with-a-very-long-folder-name"));
    // Going to about and back makes the general pane show anew with the trust and path just set.
    open(SettingsSection::about);
    open(SettingsSection::general);
    look(window, trusted ? QStringLiteral("look_settings_general")
                         : QStringLiteral("look_settings_general_warning_folder"));
  }
  // Trust stays false after the loop, so clearing the path leaves the warning without the folder
  // row.
  settings.setAsrModelPath(QString());
  look(window, QStringLiteral("look_settings_general_warning"));

  open(SettingsSection::about);
  look(window, QStringLiteral("look_settings_about"));
  // The current pane is the about pane opened just above.
  click(*view.currentPane(), QStringLiteral("licenseToggle"));
  look(window, QStringLiteral("look_settings_about_expanded"));

  open(SettingsSection::account);
  for (const auto& [mode, name] :
       {std::pair{AccountViewModel::LoginMode::passwordLogin, "password"},
        std::pair{AccountViewModel::LoginMode::smsLogin, "sms"},
        std::pair{AccountViewModel::LoginMode::register_, "register"}}) {
    // The account pane stays open while the shared model's login mode changes between shots.
    AccountViewModel::shared().setLoginMode(mode);
    look(window, QStringLiteral("look_settings_account_") + QString::fromLatin1(name));
  }

  // The signed-in profile, on its own view model, in the room the window gives the pane.
  signIn();
  // A separate view model loads the signed-in profile; its area is sized to the window's current
  // pane so the shot matches the room the window gives.
  AccountViewModel model(settings, api, dictionary);
  QWidget paneArea;
  paneArea.resize(view.currentPane()->size());
  auto* layout = new QVBoxLayout(&paneArea);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new AccountView(model));
  paneArea.show();
  // Waits until the model reports a login and has finished refreshing before the shot.
  EXPECT_TRUE(waitUntil([&] { return model.isLoggedIn() && !model.isRefreshing(); }));
  look(paneArea, QStringLiteral("look_settings_account_profile"));
  expectEverySymbolDrawn();
}

}  // namespace
}  // namespace tolvane::test
