#include "app/app_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include "cloud/tolvane_api_service.h"
#include "dictation/global_hotkey_manager.h"
#include "dictation/text_injector.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/accessibility_trust.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "speech/speech_recognizer.h"
#include "stores/usage_stats.h"
#include "ui/download/model_download_window_controller.h"
#include "ui/main/main_window_controller.h"
#include "ui/settings/style_settings_pane.h"

namespace tolvane {

void wireSharedInstances(const std::function<void()>& openSettings) {
  // 1. The settings store: loads every setting; the token is read from the keychain (and one
  //    found in the settings file moved there) off the main thread.
  AppSettings::shared();
  // 2. The cloud client: uploads the writing style whenever the settings store asks.
  TolvaneApiService::shared();
  // 3. The main window reaches the settings window through the delegate, and builds its
  //    writing-style page from the settings pages.
  ui::MainWindowController::setSettingsWindowHook(openSettings);
  ui::MainWindowController::setStylePageFactory([] { return new StyleSettingsPane; });
  // The recognizer, the indicator, the dictation controller, the statistics store and the
  // hotkey manager come into being during start-up, in its order (AppDelegate).
}

void quitApplication() {
  // QCoreApplication::quit() would first ask every shown window to close, and the settings
  // window answers a close by hiding; exit() ends every running loop, modal ones included.
  QCoreApplication::exit(0);
}

void logFarewell() {
  // The saves and the login item's change still on their way are on the disk before the
  // farewell; the keychain's work is finished, or left to end with the process.
  AppSettings::finishKeychain();
  AppSettings::flushLaunchAtLogin();
  UserDefaults::flush();
  Log::write(QStringLiteral("[Tolvane] 👋 Tolvane已退出"));
}

AppServices AppServices::system() {
  AppServices services;
  services.settings = &AppSettings::shared();
  services.runModelDownload = [] {
    // Released once start-up goes on; its window is only ever hidden.
    ModelDownloadWindowController controller;
    if (!controller.window()) return false;
    return controller.runModal();
  };
  services.prepareRecognizer = [] {
    SpeechRecognizer& recognizer = SpeechRecognizer::shared();
    QObject::connect(&recognizer, &SpeechRecognizer::loadFinished, &recognizer, [](bool ready) {
      Log::write(ready ? QStringLiteral("[Tolvane] ✅ 语音识别已就绪")
                       : QStringLiteral("[Tolvane] ⚠️ 语音识别不可用"));
    });
    recognizer.prepare();
  };
  services.createDictation = [] {
    TolvaneInputController::shared();
    UsageStats::shared();
  };
  services.isAccessibilityTrustedWithPrompt = [] {
    return AccessibilityTrust::shared().isTrustedWithPrompt();
  };
  services.setTranslateHotkey = [](const std::optional<HotkeyDescriptor>& hotkey) {
    GlobalHotkeyManager::shared().translateHotkey = hotkey;
  };
  services.registerHotkey = [](std::uint16_t keyCode, std::uint64_t modifiers) {
    GlobalHotkeyManager::shared().registerHotkey(keyCode, modifiers);
  };
  services.unregisterHotkey = [] { GlobalHotkeyManager::shared().unregister(); };
  services.showMainWindow = [] { ui::MainWindowController::shared().showWindow(); };
  services.installMainMenu = [](QMenuBar* menu) {
    // The window's layout holds the menu bar at its top.
    QWidget* window = ui::MainWindowController::shared().window();
    if (window && window->layout()) window->layout()->setMenuBar(menu);
  };
  services.injectText = [](const QString& text) { TextInjector::shared().inject(text); };
  services.checkUpdate = [] { return TolvaneApiService::shared().checkUpdate(); };
  services.runAlert = [](QMessageBox& box) -> QAbstractButton* {
    box.exec();
    return box.clickedButton();
  };
  services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  services.terminate = quitApplication;
  return services;
}

}  // namespace tolvane
