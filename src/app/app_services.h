#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <functional>
#include <optional>

#include "cloud/wire_records.h"
#include "settings/hotkey_descriptor.h"

class QAbstractButton;
class QMenuBar;
class QMessageBox;

namespace tolvane {

class AppSettings;

// What the application delegate works with. `AppServices::system()` gives the application's real
// collaborators; tests replace single entries.
struct AppServices {
  AppSettings* settings = nullptr;

  // Start-up checks.
  std::function<bool()> isAccessibilityTrustedWithPrompt;
  // When set, in place of the delegate's own model check (AppDelegate::isSpeechModelInstalled).
  std::function<bool()> isSpeechModelInstalled;
  // Runs the model download window modally; true once the download completed.
  std::function<bool()> runModelDownload;
  std::function<void()> prepareRecognizer;
  // Brings the dictation controller and the statistics store into being.
  std::function<void()> createDictation;

  // The global hotkeys.
  std::function<void(const std::optional<HotkeyDescriptor>&)> setTranslateHotkey;
  std::function<void(std::uint16_t keyCode, std::uint64_t modifiers)> registerHotkey;
  std::function<void()> unregisterHotkey;

  // Windows.
  std::function<void()> showMainWindow;
  std::function<void(QMenuBar*)> installMainMenu;
  // Shows the settings window; without one, the delegate's own settings window controller does.
  std::function<void()> showSettingsWindow;
  bool showsStatusItem = true;

  // Typing a committed text into the focused application.
  std::function<void(const QString&)> injectText;

  // The update check's request, alerts and the browser.
  std::function<QCoro::Task<std::optional<CheckUpdateResponse>>()> checkUpdate;
  // Runs an alert modally; answers the button that was clicked.
  std::function<QAbstractButton*(QMessageBox&)> runAlert;
  std::function<void(const QUrl&)> openUrl;

  // Ends the application.
  std::function<void()> terminate;

  static AppServices system();
};

// Connects the process-wide shared instances to each other, once, before start-up.
// `openSettings` shows the settings window (the delegate's) when the main window asks for it.
void wireSharedInstances(const std::function<void()>& openSettings);

// Ends the main loop with status 0. No window is asked whether it may close, so a shown window
// that hides instead of closing never keeps the application from quitting.
void quitApplication();

// Writes the saves still on their way, then the application's last line, "👋". Called by
// applicationWillTerminate, or alone when the application is asked to end before it has a
// delegate.
void logFarewell();

}  // namespace tolvane
