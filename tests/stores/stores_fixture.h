#pragma once

#include <gtest/gtest.h>
#include <memory>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/temp_environment.h"

namespace tolvane::test {

// Installs a keychain for the lifetime of the object.
class ScopedKeychain {
 public:
  explicit ScopedKeychain(Keychain* keychain) { Keychain::setShared(keychain); }
  ~ScopedKeychain() { Keychain::setShared(nullptr); }
};

// A temporary home, an in-memory keychain, a settings store and a cloud client for each test.
class StoresTest : public ::testing::Test {
 protected:
  std::shared_ptr<UserDefaults> standard() { return UserDefaults::standard(); }
  std::shared_ptr<UserDefaults> suite() { return UserDefaults::suite(AppSettings::suiteName); }

  TempEnvironment env;
  MemoryKeychain keychain;
  ScopedKeychain installedKeychain{&keychain};
  AppSettings settings;
  TolvaneApiService api{settings};
};

}  // namespace tolvane::test
