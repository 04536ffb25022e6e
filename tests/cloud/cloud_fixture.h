#pragma once

#include <QString>

#include <optional>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "settings/app_settings.h"
#include "support/fake_cloud_server.h"
#include "support/installed_memory_keychain.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"

namespace tolvane::test {

// A signed-out settings store in a temporary home, an in-memory keychain, the fake cloud service
// on loopback and a client pointed at it.
class CloudTest : public ::testing::Test {
 protected:
  CloudTest() : api(settings) {
    server.start();
    api.setBaseURL(QString::fromStdString(server.baseUrl()));
  }
  ~CloudTest() override { Keychain::setShared(nullptr); }

  // Signs in as a fresh account of the fake service; returns its user id.
  std::string signIn(const std::string& phone = "13800000000") {
    const auto account = server.addAccount(phone, "secret");
    settings.setAuthToken(QString::fromStdString(server.issueToken(account.userId)));
    settings.setUserId(QString::fromStdString(account.userId));
    settings.setUsername(QString::fromStdString(account.username));
    return account.userId;
  }

  // Runs a task to its end in a nested event loop.
  template <class T>
  static T run(QCoro::Task<T>&& task) {
    std::optional<T> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
  }
  static void run(QCoro::Task<>&& task) { QCoro::waitFor(std::move(task)); }

  TempEnvironment env;
  InstalledMemoryKeychain keychain;
  AppSettings settings;
  FakeCloudServer server;
  TolvaneApiService api;
  LogCapture log;
};

}  // namespace tolvane::test
