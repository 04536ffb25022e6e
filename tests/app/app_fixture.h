/*
 * Builds an AppDelegate whose outside effects all go through recording lambdas, so a test reads
 * one ordered trace of collaborator calls mixed with the application's own "[Tolvane]" log lines.
 * Fields such as accessibilityTrusted, modelInstalled, downloadCompletes and updateAnswer set what
 * the fakes return. Alerts are recorded separately and answered by button text. The constructor
 * installs the scripted microphone and a log sink, and the destructor undoes both and also clears
 * the shared keychain. Tests call services() directly, or launch() to also run the start-up path.
 */
#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <gtest/gtest.h>
#include <memory>

#include "app/app_delegate.h"
#include "platform/keychain.h"
#include "platform/log.h"
#include "platform/microphone_permission.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "support/fakes/microphone_permission.h"
#include "support/screenshot.h"
#include "support/temp_environment.h"
#include "support/wait.h"

namespace tolvane::test {

// Wraps a ready answer in a task so checkUpdate can be awaited like a real request. The parameter
// is taken by value, so the answer is whatever updateAnswer held when checkUpdate was called.
inline QCoro::Task<std::optional<CheckUpdateResponse>> answerWith(
    std::optional<CheckUpdateResponse> answer) {
  co_return answer;
}

// Start-up against recording stand-ins: every collaborator's call and every log line of the
// application go into one trace, in order.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : settings(UserDefaults::suite(AppSettings::suiteName)) {
    MicrophonePermission::setShared(&microphone);
    env.set("TOLVANE_RESOURCES_DIR", (env.root() + "/resources").toUtf8());
    // Only lines starting with "[Tolvane]" join the trace, so other logging does not disturb exact
    // comparisons. The returned id is kept so the destructor can remove this sink, which captures
    // this.
    sink = Log::addSink([this](Log::Level, const QString& line) {
      if (line.startsWith("[Tolvane]")) trace << line;
    });
  }
  ~AppTest() override {
    Log::removeSink(sink);
    // The shared microphone and keychain point at members that are destroyed after this body runs,
    // so both are cleared here rather than left pointing at dead objects for the next test.
    MicrophonePermission::setShared(nullptr);
    Keychain::setShared(nullptr);
  }

  AppServices services() {
    AppServices s;
    s.settings = &settings;
    s.isAccessibilityTrustedWithPrompt = [this] {
      trace << "accessibility";
      return accessibilityTrusted;
    };
    s.isSpeechModelInstalled = [this] {
      trace << "modelCheck";
      return modelInstalled;
    };
    s.runModelDownload = [this] {
      trace << "download";
      return downloadCompletes;
    };
    s.prepareRecognizer = [this] { trace << "prepareRecognizer"; };
    s.createDictation = [this] { trace << "createDictation"; };
    s.setTranslateHotkey = [this](const std::optional<HotkeyDescriptor>& key) {
      trace << (key ? QStringLiteral("translateKey %1/%2").arg(key->keyCode).arg(key->modifiers)
                    : QStringLiteral("translateKey none"));
    };
    s.registerHotkey = [this](std::uint16_t keyCode, std::uint64_t modifiers) {
      trace << QStringLiteral("register %1/%2").arg(keyCode).arg(modifiers);
    };
    s.unregisterHotkey = [this] { trace << "unregister"; };
    s.showMainWindow = [this] { trace << "showMainWindow"; };
    s.installMainMenu = [this](QMenuBar*) { trace << "installMainMenu"; };
    s.showSettingsWindow = [this] { trace << "showSettingsWindow"; };
    s.showsStatusItem = true;
    s.injectText = [this](const QString& text) { trace << "inject " + text; };
    s.checkUpdate = [this] {
      trace << "checkUpdate";
      return answerWith(updateAnswer);
    };
    // Records each alert as text|informativeText and, when screenshotName is set, renders it
    // first. It then answers with the first button whose text equals alertAnswer, or nullptr when
    // none matches.
    s.runAlert = [this](QMessageBox& box) -> QAbstractButton* {
      alerts << box.text() + "|" + box.informativeText();
      if (!screenshotName.isEmpty()) {
        box.show();
        saveScreenshot(box, screenshotName);
        box.hide();
      }
      for (QAbstractButton* button : box.buttons()) {
        if (button->text() == alertAnswer) return button;
      }
      return nullptr;
    };
    s.openUrl = [this](const QUrl& url) { trace << "open " + url.toString(); };
    s.terminate = [this] { trace << "terminate"; };
    return s;
  }

  // Returns the delegate to the caller, who owns it, so it stays alive after start-up for the test
  // to drive further.
  std::unique_ptr<AppDelegate> launch() {
    auto delegate = std::make_unique<AppDelegate>(services());
    delegate->applicationDidFinishLaunching();
    return delegate;
  }

  void signIn() { settings.setAuthToken(QStringLiteral("token-1")); }
  bool hasLaunchedBefore() {
    return settings.defaults().boolean(QStringLiteral("hasLaunchedBefore")).value_or(false);
  }

  // Installed before the settings store reads its token.
  struct InstalledKeychain : MemoryKeychain {
    InstalledKeychain() { Keychain::setShared(this); }
  };

  // Members are built in declaration order and destroyed in reverse, so the temporary environment,
  // the keychain and the microphone exist before settings is constructed and outlive it.
  TempEnvironment env;
  InstalledKeychain keychain;
  ScriptedMicrophonePermission microphone;
  AppSettings settings;
  QStringList trace;
  QStringList alerts;
  bool accessibilityTrusted = true;
  bool modelInstalled = true;
  bool downloadCompletes = false;
  std::optional<CheckUpdateResponse> updateAnswer;
  QString alertAnswer;
  QString screenshotName;  // where the next alert is rendered  // the button the user clicks in an
                           // alert
  int sink = 0;
};

}  // namespace tolvane::test
