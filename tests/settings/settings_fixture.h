#pragma once

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <memory>

#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

namespace tolvane::test {

// An in-memory keychain that also records what was asked of it.
class RecordingKeychain : public MemoryKeychain {
 public:
  bool add(const QString& service, const QString& account, const QByteArray& secret, Store store,
           Reach* reach = nullptr) override {
    calls << QStringLiteral("add %1 %2 %3").arg(service, account, name(store));
    return MemoryKeychain::add(service, account, secret, store, reach);
  }
  void remove(const QString& service, const QString& account, Store store) override {
    calls << QStringLiteral("remove %1 %2 %3").arg(service, account, name(store));
    MemoryKeychain::remove(service, account, store);
  }
  static QString name(Store store) { return store == Store::Current ? "current" : "legacy"; }

  QStringList calls;
};

// A temporary home, an empty resource folder and an in-memory keychain for each test.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    QDir().mkpath(resources());
    env.set("TOLVANE_RESOURCES_DIR", resources().toUtf8());
    Keychain::setShared(&keychain);
  }
  ~SettingsTest() override { Keychain::setShared(nullptr); }

  QString resources() const { return env.root() + "/resources"; }
  // Until the store has taken the keychain's answer, and the keychain has done what followed.
  static void settle(AppSettings& settings) {
    ASSERT_TRUE(waitUntil([&] { return settings.isSessionLoaded(); }));
    ASSERT_TRUE(AppSettings::waitForKeychain(std::chrono::seconds(60)));
  }
  std::shared_ptr<UserDefaults> suite() { return UserDefaults::suite(AppSettings::suiteName); }

  // Counts the posts of one notification name while the test runs.
  int countPosts(const QString& name) {
    auto counter = std::make_shared<int>(0);
    NotificationCenter::defaultCenter().addObserver(name, &observerContext,
                                                    [counter](const Notification&) { ++*counter; });
    counters_.push_back(counter);
    return static_cast<int>(counters_.size() - 1);
  }
  int posts(int counter) const { return *counters_[counter]; }

  TempEnvironment env;
  RecordingKeychain keychain;
  QObject observerContext;

 private:
  std::vector<std::shared_ptr<int>> counters_;
};

inline void touch(const QString& path) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
}

}  // namespace tolvane::test
