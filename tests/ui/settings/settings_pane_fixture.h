#pragma once

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "platform/accessibility_trust.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "settings/app_settings.h"
#include "support/fakes/fixed_accessibility_trust.h"
#include "support/temp_environment.h"
#include "ui/settings/about_pane.h"
#include "ui/settings/general_settings_pane.h"

namespace tolvane::test {

// A temporary home with an empty resource folder, an in-memory keychain, a settings store, and
// the panes' replaceable platform hooks restored after each test.
class SettingsPaneTest : public ::testing::Test {
 protected:
  SettingsPaneTest() {
    QDir().mkpath(resources());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
    Keychain::setShared(&keychain);
    AccessibilityTrust::setShared(&accessibility);
    settings = std::make_unique<AppSettings>();
  }
  ~SettingsPaneTest() override {
    ui::GeneralSettingsPane::setFolderChooser(nullptr);
    ui::AboutPane::setUrlOpener(nullptr);
    ui::AboutPane::setApplicationPathProvider(nullptr);
    settings.reset();
    AccessibilityTrust::setShared(nullptr);
    Keychain::setShared(nullptr);
  }

  QString resources() const { return env.root() + "/resources"; }

  // Counts the posts of one notification name while the test runs.
  std::shared_ptr<int> countPosts(const QString& name) {
    auto counter = std::make_shared<int>(0);
    NotificationCenter::defaultCenter().addObserver(name, &observerContext,
                                                    [counter](const Notification&) { ++*counter; });
    return counter;
  }

  TempEnvironment env;
  MemoryKeychain keychain;
  FixedAccessibilityTrust accessibility;
  std::unique_ptr<AppSettings> settings;
  QObject observerContext;
};

}  // namespace tolvane::test
