#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>

#include "cloud/wire_records.h"
#include "settings/hotkey_descriptor.h"

class QAbstractButton;
class QMenu;
class QMenuBar;
class QMessageBox;
class QSystemTrayIcon;

namespace tolvane {

class AppSettings;
class FloatingWindowController;
namespace ui {
class SettingsWindowController;
}
struct Notification;

// What the application delegate works with. `AppServices::system()` gives the application's real
// collaborators; tests replace single entries.
struct AppServices {
  AppSettings* settings = nullptr;

  // Start-up checks.
  std::function<bool()> isAccessibilityTrustedWithPrompt;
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
void wireSharedInstances();

// Ends the main loop with status 0. No window is asked whether it may close, so a shown window
// that hides instead of closing never keeps the application from quitting.
void quitApplication();

// The application's last line, "👋". Written by applicationWillTerminate, or alone when the
// application is asked to end before it has a delegate.
void logFarewell();

// Brings the application up and holds its process-level objects: the floating indicator, the
// hotkey registration, the status item and (once used) the settings window. Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(AppServices services, QObject* parent = nullptr);
  ~AppDelegate() override;

  // The one delegate of the process, once the entry has created it.
  static AppDelegate* shared();
  static void setShared(AppDelegate* delegate);

  void applicationDidFinishLaunching() { setupApplication(); }
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  // Another launch asked for this instance: brings its windows back.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void applicationWillTerminate();
  // Another launch of the application: applicationShouldHandleReopen with whether any of our
  // windows is on screen.
  void reopen();

  void openMainWindow();
  void openSettings();

  // The settings window's controller, created on the first read and kept until exit.
  ui::SettingsWindowController& settingsWindowController();

  // Start-up went through to its end.
  bool isRunning() const { return running_; }
  FloatingWindowController* floatingWindowController() const {
    return floatingWindowController_.get();
  }
  bool hasHotkeyManager() const { return hotkeyManager_; }
  QSystemTrayIcon* statusItem() const { return statusItem_; }
  QMenuBar* mainMenu() const { return mainMenu_; }

  // Version texts: true when `candidate` is strictly greater than `current`.
  static bool isVersionNewer(const QString& candidate, const QString& current);
  // A version text the update alert may show: one line of at most kLongestVersionText UTF-16
  // units, without control or bidirectional formatting characters. Any other is logged and
  // offers no update.
  static constexpr qsizetype kLongestVersionText = 64;
  static bool isUsableVersionText(const QString& text);
  QCoro::Task<> checkForUpdates();
  void showUpdateAlert(const QString& current, const QString& latest, const QString& downloadUrl);

  // Whether a subfolder of <applicationSupport>/Tolvane/Models/ASR, then of
  // <resources>/Models/ASR, holds a model file and its "tokens.txt".
  static bool isSpeechModelInstalled(const QString& applicationSupport,
                                     const std::optional<QString>& resources);

  void requestMicrophonePermission();
  void showMicrophoneAlert();
  // A settings file could not be saved (told once per run by the settings store).
  void showSaveFailureAlert(const QString& folder, const QString& reason);

  // How long after start-up the first-launch account prompt comes (0.5 s).
  static constexpr int accountPromptDelayMs = 500;

 private:
  void setupApplication();
  void setupMainMenu();
  void checkAccessibilityPermission();
  void setupStatusItem();
  void setupObservers();
  void handleHotkeyChanged();
  void handleCommitText(const Notification& notification);
  void openAccountSettingsOnFirstLaunch();
  void registerHotkeys();
  static QString runningVersion();

  AppServices services_;
  std::unique_ptr<FloatingWindowController> floatingWindowController_;
  bool hotkeyManager_ = false;  // the hotkey manager is in use
  QSystemTrayIcon* statusItem_ = nullptr;
  std::unique_ptr<ui::SettingsWindowController> settingsWindowController_;
  QMenu* statusMenu_ = nullptr;
  QMenuBar* mainMenu_ = nullptr;
  bool mainMenuInstalled_ = false;
  bool running_ = false;
};

}  // namespace tolvane
