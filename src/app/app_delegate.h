#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_services.h"

class QAbstractButton;
class QMenu;
class QMenuBar;
class QMessageBox;
class QSystemTrayIcon;

namespace tolvane {

class AppSettings;
class FloatingWindowController;
class UpdateChecker;
namespace ui {
class SettingsWindowController;
}
struct Notification;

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

  // The update check (UpdateChecker) and its alert.
  QCoro::Task<> checkForUpdates();
  void showUpdateAlert(const QString& current, const QString& latest, const QString& downloadUrl);

  // Whether a subfolder of the user's or the bundle's model folder holds a speech model: the
  // start-up check, the services' own when they bring one.
  bool isSpeechModelInstalled() const;

  void requestMicrophonePermission();
  void showMicrophoneAlert();
  // The application menu's "关于Tolvane": its name, version and copyright.
  void showAboutAlert();
  // A settings file could not be saved (told once per run by the settings store).
  void showSaveFailureAlert(const QString& folder, const QString& reason);

  // How long after start-up the first-launch account prompt comes (0.5 s).
  static constexpr int accountPromptDelayMs = 500;

 private:
  void setupApplication();
  void setupStatusItem();
  void setupObservers();
  void handleHotkeyChanged();
  void handleCommitText(const Notification& notification);
  void openAccountSettingsOnFirstLaunch();
  void registerHotkeys();

  AppServices services_;
  UpdateChecker* updateChecker_;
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
