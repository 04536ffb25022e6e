/*
 * Shared fixture for dictation tests. It builds the app's settings, cloud API client, user
 * dictionary, online rewriter and hotkey manager in a temporary home, and points both network
 * clients at a local fake cloud server. In-memory keychain, keyboard and sound services are
 * installed as the process-wide shared instances. PostLog records the dictation notifications in
 * order, so a test can compare the whole sequence as strings. signIn creates an account on the
 * fake server and stores a token for it, and press posts the global hotkey notification.
 */
#pragma once

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include "cloud/tolvane_api_service.h"
#include "dictation/global_hotkey_manager.h"
#include "dictation/online_llm_service.h"
#include "platform/keyboard_state.h"
#include "platform/keychain.h"
#include "platform/notification_center.h"
#include "platform/system_sounds.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "stores/user_dictionary.h"
#include "support/fake_cloud_server.h"
#include "support/fakes/held_keys.h"
#include "support/fakes/noted_sounds.h"
#include "support/log_capture.h"
#include "support/temp_environment.h"
#include "support/wait.h"

namespace tolvane::test {

// Every dictation notification in the order posted, as "name" or "name:value".
class PostLog : public QObject {
 public:
  // Subscribes this object to each dictation notification. An entry keeps only the part of the
  // name after the last dot. The three notifications that carry a level, the translate mode or
  // text plus raw text append it. For example, a commit with text "A" and raw text "a" becomes its
  // last name segment followed by ":A|a".
  PostLog() {
    using namespace Notifications;
    for (const QString& name : {startRecording, recordingModeChanged, audioLevel, stopRecording,
                                startOptimizing, commitText, idle, recordingCancelled}) {
      NotificationCenter::defaultCenter().addObserver(name, this, [this](const Notification& n) {
        QString entry = n.name.section('.', -1);
        if (n.name == audioLevel) entry += ":" + n.userInfo.value(Key::level).toString();
        if (n.name == recordingModeChanged) {
          entry += ":" + n.userInfo.value(Key::isTranslateMode).toString();
        }
        if (n.name == commitText) {
          entry += ":" + n.userInfo.value(Key::text).toString() + "|" +
                   n.userInfo.value(Key::rawText).toString();
        }
        posts << entry;
      });
    }
  }
  QStringList posts;
};

// A temporary home, an in-memory keychain, recorded sounds and keys, the fake cloud service and
// the real clients pointed at it.
class DictationTest : public ::testing::Test {
 protected:
  // api, dictionary and rewriter are initialised in declaration order from settings and from each
  // other. The server must be started before its base URL is read.
  DictationTest() : api(settings), dictionary(settings, api), rewriter(settings, dictionary) {
    server.start();
    const QString base = QString::fromStdString(server.baseUrl());
    api.setBaseURL(base);
    rewriter.setBaseURL(base);
  }
  // The destructor body runs before the members are destroyed, so the shared pointers into
  // services are cleared while services still exists.
  ~DictationTest() override {
    Keychain::setShared(nullptr);
    KeyboardState::setShared(nullptr);
    SystemSounds::setShared(nullptr);
  }

  // Returns the new account's id. The fake server issues the token, so requests carrying it are
  // accepted.
  std::string signIn() {
    const auto account = server.addAccount("13800000000", "secret");
    settings.setAuthToken(QString::fromStdString(server.issueToken(account.userId)));
    return account.userId;
  }

  // Passing std::nullopt posts the notification without an isKeyDown entry. true and false mark a
  // press and a release.
  static void press(std::optional<bool> isKeyDown = true) {
    QVariantMap info;
    if (isKeyDown) info[Notifications::Key::isKeyDown] = *isKeyDown;
    NotificationCenter::defaultCenter().post(Notifications::globalHotkey, info);
  }

  TempEnvironment env;
  // Its constructor installs the shared services. Because it is declared before settings, the
  // keychain, keyboard state and sounds are in place before any app object is built.
  struct Services {
    MemoryKeychain keychain;
    HeldKeys keys;
    NotedSounds sounds;
    Services() {
      Keychain::setShared(&keychain);
      KeyboardState::setShared(&keys);
      SystemSounds::setShared(&sounds);
    }
  } services;
  AppSettings settings;
  FakeCloudServer server;
  TolvaneApiService api;
  UserDictionary dictionary;
  OnlineLLMService rewriter;
  GlobalHotkeyManager hotkeys;
  PostLog log;
  LogCapture lines;
};

}  // namespace tolvane::test
