#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>
#include <string>

#include "cloud/tolvane_api_service.h"
#include "platform/keychain.h"
#include "settings/app_settings.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/installed_memory_keychain.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/temp_environment.h"
#include "support/tool_tip_text.h"
#include "support/wait.h"

namespace tolvane::test {

// How many pixels of the image differ from its top-left one.
inline int inkPixels(const QImage& image) {
  const QColor background = image.pixelColor(0, 0);
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += image.pixelColor(x, y) != background;
  }
  return ink;
}

// A signed-out settings store in a temporary home with an in-memory keychain, the fake cloud
// service on loopback, and the real cloud client and dictionary store pointed at it. Preset
// styles are fetched from the same origin through TOLVANE_API_BASE_URL.
class SettingsPagesTest : public ::testing::Test {
 protected:
  SettingsPagesTest() : api(settings), dictionary(settings, api) {
    server.start();
    const QString base = QString::fromStdString(server.baseUrl());
    env.set("TOLVANE_API_BASE_URL", base.toUtf8());
    api.setBaseURL(base);
  }
  ~SettingsPagesTest() override { Keychain::setShared(nullptr); }

  // Signs in as an account of the fake service; returns its user id.
  std::string signIn(const std::string& phone = "13812345678") {
    auto account = server.accountByPhone(phone);
    if (!account) account = server.addAccount(phone, "secret1");
    settings.setAuthToken(QString::fromStdString(server.issueToken(account->userId)));
    settings.setUserId(QString::fromStdString(account->userId));
    settings.setUsername(QString::fromStdString(account->username));
    return account->userId;
  }

  template <class T = QWidget>
  static T* child(const QWidget& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  static void click(const QWidget& parent, const QString& name) {
    auto* button = child<QAbstractButton>(parent, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
  }
  static bool shown(const QWidget& parent, const QString& name) {
    const QWidget* widget = parent.findChild<QWidget*>(name);
    return widget && widget->isVisible();
  }
  static QString labelText(const QWidget& parent, const QString& name) {
    const auto* label = child<QLabel>(parent, name);
    return label ? label->text() : QString();
  }

  // Whether any file of the temporary home holds the text.
  bool anyFileContains(const QString& text) const {
    QDirIterator files(env.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8())) return true;
    }
    return false;
  }
  bool anyLogLineContains(const QString& text) const {
    for (const QString& line : log.lines()) {
      if (line.contains(text)) return true;
    }
    return false;
  }

  TempEnvironment env;
  InstalledMemoryKeychain keychain;
  AppSettings settings;
  FakeCloudServer server;
  TolvaneApiService api;
  UserDictionary dictionary;
  LogCapture log;
};

}  // namespace tolvane::test
