/*
 * Drives the general settings pane through its named child widgets and checks that each control
 * both writes the shared settings store and follows it when the store changes elsewhere. The
 * fixture builds the pane on the fixture's settings, sizes it, shows it and then looks up its
 * parts by object name. The tests cover hotkey resets and recording, the launch-at-login toggle
 * and its autostart file, and the target-language menu. They also cover the model folder row
 * through an injected folder chooser, how folder names are shown, and accessibility polling.
 * Notable states are saved as screenshots.
 */
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/login_item.h"
#include "settings/notifications.h"
#include "settings_pane_fixture.h"
#include "support/log_capture.h"
#include "support/model_entries.h"
#include "support/screenshot.h"
#include "support/tool_tip_text.h"
#include "support/wait.h"
#include "ui/common/hotkey_recorder_view.h"
#include "ui/settings/settings_widgets.h"

namespace tolvane::test {
namespace {

using ui::GeneralSettingsPane;

class GeneralSettingsPaneTest : public SettingsPaneTest {
 protected:
  // A pane on screen, at the width the settings window gives it.
  GeneralSettingsPane& showPane(bool hasAccessibility = true) {
    // Replaces any earlier pane. The pane reads the store when it is built, so a store value a
    // test needs at start must be set before this call, as the unknown-language and long-folder
    // tests do.
    pane = std::make_unique<GeneralSettingsPane>(*settings, hasAccessibility);
    pane->resize(499, 480);
    pane->show();
    return *pane;
  }
  template <class T>
  T* part(const char* name) {
    // The name is the widget's objectName; a miss is recorded as a failure with the name in its
    // message.
    T* found = pane->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QPushButton* button(const char* name) { return part<QPushButton>(name); }
  QLabel* label(const char* name) { return part<QLabel>(name); }
  QComboBox* picker() { return part<QComboBox>("translateTargetLanguagePicker"); }
  ui::SettingsStatusBadge* badge() { return part<ui::SettingsStatusBadge>("speechModelBadge"); }
  // isVisible is true only when the widget and all its ancestors are shown, so this means
  // something only after showPane.
  bool isShown(const char* name) { return part<QWidget>(name)->isVisible(); }

  // The four files the badge asks for, each with something in it.
  void makeModelFolder(const QString& path) {
    // The badge in the folder test counts as ready only once all four entries exist in the folder.
    for (const char* file : {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"}) {
      EXPECT_TRUE(test::makeModelEntry(QDir(path).filePath(QString::fromLatin1(file)),
                                       test::ModelEntry::file, QString()));
    }
  }

  // Declared in the derived fixture, so it is destroyed before anything the base fixture holds.
  std::unique_ptr<GeneralSettingsPane> pane;
};

// With an untouched store the model path is empty, so the choose button shows in place of the
// folder row. Because accessibility is passed as true, the warning row stays hidden.
TEST_F(GeneralSettingsPaneTest, FreshStoreShowsTheDefaults) {
  showPane();
  EXPECT_EQ(label("translateHotkeyCell")->text(), "⌥");
  EXPECT_EQ(picker()->currentText(), "English");
  EXPECT_FALSE(part<QAbstractButton>("launchAtLoginToggle")->isChecked());
  EXPECT_TRUE(isShown("chooseModelFolderButton"));
  EXPECT_FALSE(isShown("modelFolderRow"));
  EXPECT_FALSE(isShown("accessibilityWarningRow"));
  EXPECT_FALSE(badge()->isReady());
  EXPECT_EQ(badge()->text(), "未加载");
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_defaults"));
}

TEST_F(GeneralSettingsPaneTest, BothResetsStoreTheDefaultAndAlwaysPostHotkeyChanged) {
  showPane();
  // Counts the posts of this notification made from now on; the count is read through the pointer
  // after each action.
  auto posts = countPosts(Notifications::hotkeyChanged);
  auto* recorder = part<ui::HotkeyRecorderView>("activateHotkeyRecorder");
  EXPECT_EQ(recorder->recorder()->currentHotkey, (HotkeyDescriptor{63, 0}));

  // Already at the default: stored again, posted all the same.
  button("resetActivateHotkeyButton")->click();
  button("resetTranslateHotkeyButton")->click();
  // Two clicks, two posts, though neither stored value changed.
  EXPECT_EQ(*posts, 2);

  const HotkeyDescriptor optionCommandK{40, 0x80000 | 0x100000};
  // A combination recorded by the control goes into the store.
  recorder->applyRecordedHotkey(optionCommandK);
  EXPECT_EQ(settings->activateHotkey(), optionCommandK);
  EXPECT_EQ(*posts, 3);
  // Changing the store directly must update the cell, so the pane listens to the store and not
  // only to its own controls.
  settings->setTranslateHotkey(std::nullopt);
  EXPECT_EQ(label("translateHotkeyCell")->text(), "未设置");

  // This counts store change signals, kept apart from the notification count.
  QSignalSpy activateWrites(settings.get(), &AppSettings::activateHotkeyChanged);
  button("resetActivateHotkeyButton")->click();
  EXPECT_EQ(settings->activateHotkey(), (HotkeyDescriptor{63, 0}));
  EXPECT_EQ(activateWrites.count(), 1);
  EXPECT_EQ(recorder->recorder()->currentHotkey, (HotkeyDescriptor{63, 0})) << "back to Fn";
  button("resetTranslateHotkeyButton")->click();
  EXPECT_EQ(settings->translateHotkey(), (HotkeyDescriptor{58, 0}));
  EXPECT_EQ(label("translateHotkeyCell")->text(), "⌥");
  // 3 earlier plus one post per reset click gives 5.
  EXPECT_EQ(*posts, 5);

  // Both were written to storage.
  AppSettings reloaded;
  // A fresh AppSettings reads persistent storage, so these checks show the resets were written and
  // not only held in memory.
  EXPECT_EQ(reloaded.activateHotkey(), (HotkeyDescriptor{63, 0}));
  EXPECT_EQ(reloaded.translateHotkey(), (HotkeyDescriptor{58, 0}));
}

TEST_F(GeneralSettingsPaneTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  showPane();
  const QString entry = env.configHome() + "/autostart/tolvane.desktop";
  // Holds the entry under the test environment's config home, so the file checks below stay inside
  // it.
  ASSERT_EQ(AutostartLoginItem::entryPath(), entry);
  auto* toggle = part<QAbstractButton>("launchAtLoginToggle");

  toggle->click();
  EXPECT_TRUE(settings->launchAtLogin());
  // Flushing applies the pending launch-at-login change to disk before the file is checked.
  AppSettings::flushLaunchAtLogin();
  ASSERT_TRUE(QFileInfo::exists(entry));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("Exec="));
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_launch_at_login"));

  toggle->click();
  EXPECT_FALSE(settings->launchAtLogin());
  AppSettings::flushLaunchAtLogin();
  EXPECT_FALSE(QFileInfo::exists(entry));
  EXPECT_FALSE(toggle->isChecked());

  // The toggle follows the store when another component changes it.
  settings->setLaunchAtLogin(true);
  EXPECT_TRUE(toggle->isChecked());
  settings->setLaunchAtLogin(false);
  // Flushing here leaves no autostart entry behind once the test ends.
  AppSettings::flushLaunchAtLogin();
}

TEST_F(GeneralSettingsPaneTest, TargetLanguageTable) {
  // Menu text paired with the stored value, in menu order; row i must match item i.
  const std::pair<const char*, const char*> table[] = {
      {"English", "English"}, {"中文", "Chinese"},    {"日本語", "Japanese"}, {"한국어", "Korean"},
      {"Español", "Spanish"}, {"Français", "French"}, {"Deutsch", "German"},
  };
  showPane();
  QComboBox* menu = picker();
  ASSERT_EQ(menu->count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(menu->itemText(i), QString::fromUtf8(table[i].first));
    // Choosing an entry, as the user does, stores its value.
    menu->setCurrentIndex(i);
    // setCurrentIndex alone does not emit activated, which QComboBox sends only for user choices;
    // emitting it by hand is what makes the pane store the value.
    emit menu->activated(i);
    EXPECT_EQ(settings->translateTargetLanguage(), QString::fromUtf8(table[i].second));
  }
  // The menu follows a value stored elsewhere.
  settings->setTranslateTargetLanguage("French");
  EXPECT_EQ(menu->currentText(), "Français");
}

TEST_F(GeneralSettingsPaneTest, UnknownStoredLanguageLeavesTheMenuEmptyAndIsKept) {
  // Set before showPane, so the pane's first read meets a value with no menu entry.
  settings->setTranslateTargetLanguage("Klingon");
  showPane();
  // No matching entry leaves index -1 and empty text; there is no fallback to English.
  EXPECT_EQ(picker()->currentIndex(), -1);
  EXPECT_EQ(picker()->currentText(), "");
  // Other changes redraw the pane without overwriting the stored text.
  button("resetTranslateHotkeyButton")->click();
  settings->setAsrModelPath("/nowhere");
  EXPECT_EQ(settings->translateTargetLanguage(), "Klingon");
  EXPECT_EQ(AppSettings().translateTargetLanguage(), "Klingon");
  EXPECT_EQ(picker()->currentIndex(), -1);
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_unknown_language"));
}

TEST_F(GeneralSettingsPaneTest, ModelFolderRowChooseCancelAndClear) {
  const QString folder = env.root() + "/models/paraformer-zh";
  makeModelFolder(folder);
  std::optional<QString> answer = folder;
  int asked = 0;
  // The chooser hook stands in for the folder dialog: it counts calls and returns answer, which
  // the test changes later, and nullopt acts as a cancel.
  GeneralSettingsPane::setFolderChooser([&](QWidget*) {
    ++asked;
    return answer;
  });
  showPane();

  button("chooseModelFolderButton")->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(settings->asrModelPath(), folder);
  EXPECT_EQ(AppSettings().asrModelPath(), folder) << "stored at once";
  EXPECT_TRUE(isShown("modelFolderRow"));
  EXPECT_FALSE(isShown("chooseModelFolderButton"));
  // Only the last path component is shown.
  EXPECT_EQ(part<ui::settings_ui::MiddleElidedLabel>("modelFolderName")->fullText(),
            "paraformer-zh");
  EXPECT_TRUE(badge()->isReady());
  EXPECT_EQ(badge()->text(), "已就绪");
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_model_folder"));

  button("clearModelFolderButton")->click();
  EXPECT_EQ(settings->asrModelPath(), "");
  EXPECT_TRUE(isShown("chooseModelFolderButton"));
  EXPECT_FALSE(isShown("modelFolderRow"));

  // A cancelled chooser leaves the stored path as it was.
  settings->setAsrModelPath(folder);
  answer = std::nullopt;
  // Called directly, since the choose button is hidden while a folder is set.
  pane->chooseModelFolder();
  EXPECT_EQ(settings->asrModelPath(), folder);

  // A folder without the model is stored all the same; the badge says so.
  answer = env.root() + "/models/empty";
  pane->chooseModelFolder();
  EXPECT_EQ(settings->asrModelPath(), *answer);
  EXPECT_FALSE(badge()->isReady());
}

TEST_F(GeneralSettingsPaneTest, LongFolderNameIsCutInTheMiddle) {
  // 120 + 8 + 120 = 248 characters, much wider than the 499-pixel pane, so the label must elide.
  const QString name = QString(120, 'a') + "-middle-" + QString(120, 'z');
  // The trailing slash makes an empty last component; the shown name must still be the folder
  // name.
  settings->setAsrModelPath(env.root() + "/" + name + "/");
  showPane();
  auto* shown = part<ui::settings_ui::MiddleElidedLabel>("modelFolderName");
  EXPECT_EQ(shown->fullText(), name) << "the last component, also with a trailing slash";
  EXPECT_TRUE(shown->text().startsWith("aaa"));
  EXPECT_TRUE(shown->text().endsWith("zzz"));
  // U+2026 is the horizontal ellipsis, put in where the middle was cut.
  EXPECT_TRUE(shown->text().contains(QChar(0x2026)));
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_long_folder"));
}

TEST_F(GeneralSettingsPaneTest, AFolderNameThatLooksLikeMarkupIsShownAsItIs) {
  const QString name = QStringLiteral("<h1>HUGE<font color=red>红色");
  settings->setAsrModelPath(env.root() + "/" + name);
  showPane();
  auto* shown = part<ui::settings_ui::MiddleElidedLabel>("modelFolderName");
  // PlainText keeps QLabel from treating the name as rich text; the text and the tool tip must
  // both keep the markup characters as typed.
  EXPECT_EQ(shown->textFormat(), Qt::PlainText);
  EXPECT_EQ(shown->text(), name);
  EXPECT_EQ(toolTipAsShown(*shown), name);
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_markup_folder"));
}

TEST_F(GeneralSettingsPaneTest, AccessibilityRowFollowsTheTrustWhileShown) {
  LogCapture log;
  // The shared trust object starts untrusted, and the pane is also built being told access is
  // missing.
  accessibility.trusted = false;
  showPane(false);
  // A 10 ms interval keeps the waits below short.
  pane->setAccessibilityPollInterval(std::chrono::milliseconds(10));
  pane->startAccessibilityPolling();
  EXPECT_TRUE(isShown("accessibilityWarningRow"));
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_no_accessibility"));

  button("requestAccessibilityButton")->click();
  EXPECT_EQ(accessibility.prompts, 1) << "asked with the system prompt";
  // One click gives exactly one log line with this prefix.
  EXPECT_EQ(log.linesStartingWith(
                   "[Tolvane] ⚠️ 全局快捷键需要 X11 会话：请登录 X11 会话")
                .size(),
            1);
  EXPECT_FALSE(pane->hasAccessibility()) << "the button does not change the state";

  accessibility.trusted = true;
  // Only polling can hide the row here, since the button leaves the state alone.
  EXPECT_TRUE(waitUntil([&] { return !isShown("accessibilityWarningRow"); }));
  accessibility.trusted = false;
  EXPECT_TRUE(waitUntil([&] { return isShown("accessibilityWarningRow"); }));

  pane->hide();
  // Hiding the pane stops polling, and showing it again restarts it.
  EXPECT_FALSE(pane->isAccessibilityPolling()) << "no polling while off screen";
  pane->show();
  EXPECT_TRUE(pane->isAccessibilityPolling());
}

// In a Wayland session the system's own trust says no, and the row's action names the remedy.
TEST_F(GeneralSettingsPaneTest, AWaylandSessionShowsTheRowWithItsRemedy) {
  // With no shared trust object, the trust query below comes from the session itself, which the
  // WAYLAND_DISPLAY value makes a Wayland session.
  AccessibilityTrust::setShared(nullptr);
  env.set("WAYLAND_DISPLAY", "wayland-0");
  showPane(ui::GeneralSettingsPane::isAccessibilityTrusted());
  EXPECT_TRUE(isShown("accessibilityWarningRow"));
  EXPECT_EQ(button("requestAccessibilityButton")->text(), "请登录 X11 会话");
  EXPECT_EQ(button("requestAccessibilityButton")->toolTip(),
            "全局快捷键需要 X11 会话：请登录 X11 会话");
  EXPECT_TRUE(saveScreenshot(*pane, "general_settings_pane_wayland_session"));
}

}  // namespace
}  // namespace tolvane::test
