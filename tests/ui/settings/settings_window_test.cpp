/*
 * Tests of the settings window and its section routing. The first test checks the parsing of
 * section titles. The others drive a SettingsWindowController built over the fixture's settings
 * store: how it shows, centres and hides, which keys close it, how an openSettingsSection
 * notification picks a pane, how the sidebar rebuilds panes, where keyboard focus lands, how
 * symbols render at scale 2, and the screenshots. Notifications go through the default
 * NotificationCenter, and the tests read the view as soon as post returns, so the handler is
 * expected to run during the post itself. The accessibility fake and the in-memory keychain come
 * from SettingsPaneTest, which installs them as the shared instances.
 */
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "settings_pane_fixture.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/settings/account_view.h"
#include "ui/settings/settings_section.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/settings_window_controller.h"

namespace tolvane::test {
namespace {

using ui::SettingsView;
using ui::SettingsWindowController;

// Only the exact titles map to a section. Near misses with a leading or trailing space, a trailing
// newline, the English names, another title or the empty string all give nullopt. So no trimming
// and no case folding may be added without changing this test.
TEST(SettingsSectionTest, OnlyTheThreeTitlesNameASection) {
  EXPECT_EQ(settingsSectionFromRawValue("账户"), SettingsSection::account);
  EXPECT_EQ(settingsSectionFromRawValue("通用"), SettingsSection::general);
  EXPECT_EQ(settingsSectionFromRawValue("关于"), SettingsSection::about);
  for (const char* other : {"设置", "general", "account", "", " 通用", "通用 ", "关于\n"}) {
    EXPECT_EQ(settingsSectionFromRawValue(QString::fromUtf8(other)), std::nullopt) << other;
  }
  // Round trip over every section: rawValue and settingsSectionFromRawValue have to stay inverse,
  // so a new section needs both a title and a parse entry.
  for (const SettingsSection section : allSettingsSections) {
    EXPECT_EQ(settingsSectionFromRawValue(rawValue(section)), section);
  }
}

class SettingsWindowTest : public SettingsPaneTest {
 protected:
  // The controller is a member of the derived fixture, so it is destroyed before
  // SettingsPaneTest's destructor resets the settings store it references and clears the shared
  // keychain and accessibility hooks.
  SettingsWindowTest() { controller = std::make_unique<SettingsWindowController>(*settings); }

  static QPoint screenCentre() {
    // availableGeometry leaves out screen areas reserved by the desktop. The tests compare its
    // centre with the window's frame centre, which includes the title bar.
    return QGuiApplication::primaryScreen()->availableGeometry().center();
  }

  // The tests that call this read the selected section right after it, so they rely on the
  // observer running within post and not on a later event-loop turn.
  void post(const QVariantMap& userInfo) {
    NotificationCenter::defaultCenter().post(Notifications::openSettingsSection, userInfo);
  }

  std::unique_ptr<SettingsWindowController> controller;
  SettingsView& view() { return *controller->view(); }
};

TEST_F(SettingsWindowTest, WindowStartsHiddenOnTheGeneralSection) {
  QWidget& window = *controller->window();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(660, 480));
  // Equal minimum and maximum sizes are how a fixed size shows up on a QWidget; the 660 by 480
  // size is checked separately above.
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "the window cannot be resized";
  EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window.windowTitle(), "Tolvane Settings");
  EXPECT_EQ(view().selectedSection(), SettingsSection::general);
  EXPECT_EQ(view().currentPane()->objectName(), "generalSettingsPane");
  EXPECT_TRUE(view().sidebar()->button(SettingsSection::general)->isSelected());
  EXPECT_FALSE(view().sidebar()->button(SettingsSection::account)->isSelected());
}

// showWindow re-centres on every call, even when the window is already visible after being moved.
// Closing only hides it, and the selected section survives a hide and show.
TEST_F(SettingsWindowTest, ShowingCentresEveryTimeAndClosingOnlyHides) {
  QWidget& window = *controller->window();
  controller->showWindow();
  ASSERT_TRUE(window.isVisible());
  EXPECT_EQ(window.frameGeometry().center(), screenCentre());

  window.move(10, 10);
  controller->showWindow();
  EXPECT_EQ(window.frameGeometry().center(), screenCentre()) << "re-centred while visible";

  view().setSelectedSection(SettingsSection::about);
  // QWidget::close returns false when the close event is ignored, yet the window is expected to be
  // hidden. Refusing the close keeps the window and its controller alive, so it can be shown
  // again.
  EXPECT_FALSE(window.close()) << "the close button is refused";
  EXPECT_FALSE(window.isVisible());

  controller->showWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(view().selectedSection(), SettingsSection::about) << "the last section comes back";
  EXPECT_EQ(view().currentPane()->objectName(), "aboutPane");
}

TEST_F(SettingsWindowTest, EscapeAndControlWCloseTheWindow) {
  QWidget& window = *controller->window();
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
    controller->showWindow();
    // The window is made active, and the test waits for that before pressing keys, so the shortcut
    // sees an active window. Each pair is tried on a freshly shown window.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    QTest::keyClick(&window, key, modifiers);
    EXPECT_FALSE(window.isVisible()) << QKeySequence(key | modifiers).toString().toStdString();
  }
}

TEST_F(SettingsWindowTest, OpenSettingsSectionIgnoresWhatNamesNoSection) {
  // QPointer turns null if the pane is deleted, so the end of the test can tell a rebuilt pane
  // from the untouched one.
  QPointer<QWidget> pane = view().currentPane();
  const QVariantMap ignored[] = {
      {},
      {{"other", QStringLiteral("关于")}},
      {{"section", 2}},
      {{"section", QByteArray("关于")}},
      {{"section", QStringList{QStringLiteral("关于")}}},
      {{"section", QStringLiteral("设置")}},
      {{"section", QStringLiteral("about")}},
  };
  // Each payload is meant to name no section: no map at all, a wrong key, a value that is not a
  // string (an int, raw bytes, a list), or a string that is not one of the three titles. Every one
  // must leave the general section selected.
  for (const QVariantMap& userInfo : ignored) {
    post(userInfo);
    EXPECT_EQ(view().selectedSection(), SettingsSection::general)
        << userInfo.keys().join(",").toStdString();
  }
  // The event loop runs briefly so that anything queued by the posts, such as a deferred deletion
  // or rebuild of the pane, has happened before the pane is compared.
  spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view().currentPane(), pane.data()) << "the pane was not rebuilt";
  EXPECT_FALSE(pane.isNull());
}

TEST_F(SettingsWindowTest, OpenSettingsSectionSelectsTheNamedPane) {
  controller->showWindow();
  post({{"section", QStringLiteral("账户")}});
  EXPECT_EQ(view().selectedSection(), SettingsSection::account);
  EXPECT_EQ(view().currentPane()->objectName(), "accountSettingsPane");
  // The account pane is found by object name and must hold an AccountView somewhere below it.
  EXPECT_NE(view().currentPane()->findChild<AccountView*>(), nullptr);
  EXPECT_TRUE(view().sidebar()->button(SettingsSection::account)->isSelected());
  EXPECT_FALSE(view().sidebar()->button(SettingsSection::general)->isSelected());

  post({{"section", QStringLiteral("关于")}});
  EXPECT_EQ(view().selectedSection(), SettingsSection::about);
  EXPECT_EQ(view().currentPane()->objectName(), "aboutPane");
  EXPECT_TRUE(controller->window()->isVisible()) << "the handler does not hide or show";
}

TEST_F(SettingsWindowTest, SidebarRebuildsAPaneWithAFreshAccessibilityState) {
  controller->showWindow();
  // Trust is false when the general pane is built after the round trip through About. Setting it
  // to true before the second round trip shows that the pane reads the trust afresh each time it
  // is rebuilt, and does not keep the first answer.
  accessibility.trusted = false;
  view().sidebar()->button(SettingsSection::about)->click();
  EXPECT_EQ(view().selectedSection(), SettingsSection::about);
  view().sidebar()->button(SettingsSection::general)->click();
  auto* general = qobject_cast<ui::GeneralSettingsPane*>(view().currentPane());
  ASSERT_NE(general, nullptr);
  EXPECT_FALSE(general->hasAccessibility());
  EXPECT_TRUE(general->isAccessibilityPolling()) << "polling runs while the pane is shown";

  accessibility.trusted = true;
  view().sidebar()->button(SettingsSection::about)->click();
  view().sidebar()->button(SettingsSection::general)->click();
  general = qobject_cast<ui::GeneralSettingsPane*>(view().currentPane());
  ASSERT_NE(general, nullptr);
  EXPECT_TRUE(general->hasAccessibility());
}

// However the window opens (and the sections change), the keyboard focus is on the row of the
// section shown, not on another section.
TEST_F(SettingsWindowTest, TheFocusIsOnTheRowOfTheShownSection) {
  // General appears twice so that reopening a section already shown earlier is covered too. Each
  // string is a valid title, so dereferencing the parsed optional below cannot hit nullopt.
  for (const char* section : {"关于", "通用", "账户", "通用"}) {
    SCOPED_TRACE(section);
    // As the main window opens it: the window first, then the section.
    controller->window()->hide();
    controller->showWindow();
    post({{"section", QString::fromUtf8(section)}});
    // Lets queued focus changes settle before the window's focus widget is read.
    QCoreApplication::processEvents();
    // The window's focus: where the keyboard is while it is active, or once it is.
    const SettingsSection shown = *settingsSectionFromRawValue(QString::fromUtf8(section));
    EXPECT_EQ(controller->window()->focusWidget(), view().sidebar()->button(shown));
  }
}

// On a screen of scale 2 the sidebar's symbols are drawn for its pixels: each is the symbol drawn
// at twice the size, not the small one enlarged.
TEST_F(SettingsWindowTest, SidebarSymbolsAreSharpAtScaleTwo) {
  controller->showWindow();
  for (const SettingsSection section : allSettingsSections) {
    SCOPED_TRACE(rawValue(section).toStdString());
    // Not selected: the symbol alone, in the secondary colour.
    view().setSelectedSection(section == SettingsSection::account ? SettingsSection::general
                                                                  : SettingsSection::account);
    QWidget* button = view().sidebar()->button(section);
    // An image twice the widget's logical size with a device pixel ratio of 2 makes render draw at
    // device resolution, as on a scale-2 screen.
    QImage image(button->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The symbol's square: 15 from the leading edge, centred in height, 14 wide.
    const QPoint origin(30, button->height() - 14);
    // The reference is the same symbol drawn directly at 28 px, twice its logical 14, in the
    // secondary text colour used for unselected rows.
    const QImage expected =
        ui::Symbols::pixmap(symbolName(section), 28, ui::Palette::secondaryText())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differing = 0;
    for (int y = 0; y < 28; ++y) {
      for (int x = 0; x < 28; ++x) {
        // Only alpha is compared, with a tolerance of 48 out of 255 per pixel. Up to 6 of the 784
        // pixels may differ, to allow for antialiasing. A 14 px symbol scaled up would blur its
        // edges and go well past that.
        const int drawn = qAlpha(image.pixel(origin + QPoint(x, y)));
        if (std::abs(drawn - qAlpha(expected.pixel(x, y))) > 48) ++differing;
      }
    }
    EXPECT_LE(differing, 6) << "pixels unlike the symbol drawn at 28: " << differing;
  }
  // The whole window is rendered at scale 2 and saved beside the other screenshots, so it can be
  // looked at by eye. Creating the directory first makes save succeed on a fresh checkout.
  QImage window(controller->window()->size() * 2, QImage::Format_ARGB32_Premultiplied);
  window.setDevicePixelRatio(2);
  controller->window()->render(&window);
  QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
  EXPECT_TRUE(window.save(QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/settings_window_scale2.png")));
}

TEST_F(SettingsWindowTest, Screenshots) {
  // Trust is set to false before any pane is built, so the general pane's screenshot shows its
  // untrusted state.
  accessibility.trusted = false;
  controller->showWindow();
  for (const SettingsSection section : allSettingsSections) {
    post({{"section", rawValue(section)}});
    spinFor(std::chrono::milliseconds(20));
    // Indexing by the section's integer value assumes the enum is ordered account, general, about,
    // matching this array.
    const char* names[] = {"settings_window_account", "settings_window_general",
                           "settings_window_about"};
    EXPECT_TRUE(saveScreenshot(*controller->window(), names[static_cast<int>(section)]));
  }
}

}  // namespace
}  // namespace tolvane::test
