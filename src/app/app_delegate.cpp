#include "app/app_delegate.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QtMath>

#include <algorithm>

#include "app/alert_style.h"
#include "app/app_menus.h"
#include "app/permission_checks.h"
#include "app/update_checker.h"
#include "overlay/floating_window_controller.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/model_discovery.h"
#include "ui/common/palette.h"
#include "ui/common/symbols.h"
#include "ui/settings/about_pane.h"
#include "ui/settings/settings_window_controller.h"

namespace tolvane {
namespace {

const QString kHasLaunchedBefore = QStringLiteral("hasLaunchedBefore");
const QString kAccountSection = QStringLiteral("账户");

AppDelegate* gDelegate = nullptr;

}  // namespace

AppDelegate::AppDelegate(AppServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      updateChecker_(new UpdateChecker(services_, this)) {
  if (!services_.settings) services_.settings = &AppSettings::shared();
  // Told on the thread that saved (also of a save before this delegate existed): the alert
  // comes on the main thread.
  UserDefaults::setSaveFailureHandler(
      [self = QPointer<AppDelegate>(this)](const QString& folder, const QString& reason) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, folder, reason] {
              if (self) self->showSaveFailureAlert(folder, reason);
            },
            Qt::QueuedConnection);
      });
}

AppDelegate::~AppDelegate() {
  UserDefaults::setSaveFailureHandler(nullptr);
  if (gDelegate == this) gDelegate = nullptr;
  delete statusMenu_;
  if (!mainMenuInstalled_) delete mainMenu_;  // else the main window owns it
}

AppDelegate* AppDelegate::shared() {
  return gDelegate;
}
void AppDelegate::setShared(AppDelegate* delegate) {
  gDelegate = delegate;
}

void AppDelegate::setupApplication() {
  // Menus and permissions: nothing here waits for the user.
  mainMenu_ = createMainMenu(
      this, [this] { showAboutAlert(); },
      [this] {
        if (services_.terminate) services_.terminate();
      });
  requestMicrophonePermission();
  checkAccessibilityPermission(services_);

  // The speech model: without one nothing else can work; the download window is the only wait.
  if (!isSpeechModelInstalled()) {
    const bool downloaded = services_.runModelDownload && services_.runModelDownload();
    if (!downloaded) {
      Log::write(QStringLiteral("[Tolvane] ASR 模型未下载，退出应用"));
      if (services_.terminate) services_.terminate();
      return;
    }
  }

  // The recognizer: the model loads on the recognizer's queue; the dictation waits for it itself.
  if (services_.prepareRecognizer) services_.prepareRecognizer();

  // The indicator, hidden until the first recording.
  floatingWindowController_ = std::make_unique<FloatingWindowController>();
  floatingWindowController_->setupPanel();
  floatingWindowController_->observeNotifications();

  // The dictation controller and the statistics store, with their observers.
  if (services_.createDictation) services_.createDictation();

  // The hotkeys.
  hotkeyManager_ = true;
  registerHotkeys();

  // The status item, and the observers of hotkey changes and committed texts.
  setupStatusItem();
  setupObservers();

  // The main window.
  openMainWindow();

  // The account prompt, only at the very first launch of a signed-out user.
  UserDefaults& defaults = services_.settings->defaults();
  if (!defaults.boolean(kHasLaunchedBefore).value_or(false)) {
    defaults.setBool(kHasLaunchedBefore, true);
    if (!services_.settings->isLoggedIn()) {
      QTimer::singleShot(accountPromptDelayMs, this,
                         [this] { openAccountSettingsOnFirstLaunch(); });
    }
  }

  // The update check, not awaited.
  checkForUpdates();

  running_ = true;
  Log::write(QStringLiteral("[Tolvane] 🚀 Tolvane已就绪（Accessibility 注入模式）"));
}

void AppDelegate::requestMicrophonePermission() {
  tolvane::requestMicrophonePermission(this, [this] { showMicrophoneAlert(); });
}

void AppDelegate::showMicrophoneAlert() {
  tolvane::showMicrophoneAlert(services_);
}

void AppDelegate::showAboutAlert() {
  QMessageBox box;
  box.setObjectName(QStringLiteral("aboutAlert"));
  box.setWindowTitle(tr("关于Tolvane"));
  box.setTextFormat(Qt::PlainText);
  box.setText(QStringLiteral("Tolvane"));
  box.setInformativeText(tr("版本 %1").arg(UpdateChecker::runningVersion()) + QLatin1Char('\n') +
                         ui::AboutPane::copyrightText());
  plainInformativeText(box);
  dressAlert(box, QMessageBox::Information);
  // The application's own symbol, as the about page shows it.
  const qreal ratio = std::max<qreal>(2, box.devicePixelRatioF());
  QPixmap symbol =
      ui::Symbols::pixmap(QStringLiteral("mic.fill"), qCeil(40 * ratio), ui::Palette::accent());
  symbol.setDevicePixelRatio(ratio);
  box.setIconPixmap(symbol);
  box.addButton(tr("好"), QMessageBox::AcceptRole);
  if (services_.runAlert) services_.runAlert(box);
}

void AppDelegate::showSaveFailureAlert(const QString& folder, const QString& reason) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("settingsSaveAlert"));
  box.setText(tr("无法保存设置"));
  box.setInformativeText(tr("设置无法保存到文件夹 %1（%2）。\n\n本次运行中的更改仍然有效，"
                            "但退出后将会丢失。")
                             .arg(folder, reason));
  plainInformativeText(box);
  dressAlert(box, QMessageBox::Warning);
  box.addButton(tr("好"), QMessageBox::AcceptRole);
  if (services_.runAlert) services_.runAlert(box);
}

bool AppDelegate::isSpeechModelInstalled() const {
  if (services_.isSpeechModelInstalled) return services_.isSpeechModelInstalled();
  const QString resources = Paths::resources();
  return isModelInstalled(userModelRoot(),
                          resources.isEmpty() ? std::nullopt : std::optional<QString>(resources));
}

void AppDelegate::registerHotkeys() {
  const AppSettings& settings = *services_.settings;
  const HotkeyDescriptor activate = settings.activateHotkey();
  if (services_.setTranslateHotkey) services_.setTranslateHotkey(settings.translateHotkey());
  if (services_.registerHotkey) services_.registerHotkey(activate.keyCode, activate.modifiers);
}

void AppDelegate::setupStatusItem() {
  if (!services_.showsStatusItem) return;
  statusItem_ = new QSystemTrayIcon(microphoneIcon(), this);
  statusItem_->setObjectName(QStringLiteral("statusItem"));
  statusItem_->setToolTip(QStringLiteral("Tolvane"));
  statusMenu_ = createStatusMenu(this, {[this] { openMainWindow(); }, [this] { openSettings(); },
                                        [this] {
                                          if (services_.terminate) services_.terminate();
                                        }});
  statusItem_->setContextMenu(statusMenu_);
  // A click on the icon shows the same menu, as a status item does.
  connect(statusItem_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) statusMenu_->popup(QCursor::pos());
          });
  statusItem_->show();
}

void AppDelegate::setupObservers() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(Notifications::hotkeyChanged, this,
                     [this](const Notification&) { handleHotkeyChanged(); });
  center.addObserver(Notifications::commitText, this,
                     [this](const Notification& notification) { handleCommitText(notification); });
}

void AppDelegate::handleHotkeyChanged() {
  if (!hotkeyManager_) return;
  if (services_.unregisterHotkey) services_.unregisterHotkey();
  registerHotkeys();
}

void AppDelegate::handleCommitText(const Notification& notification) {
  const QVariant value = notification.userInfo.value(Notifications::Key::text);
  if (value.typeId() != QMetaType::QString) return;
  const QString text = value.toString();
  Log::write(QStringLiteral("[Tolvane] 📝 注入文本: ") + text);
  // Typed on a later turn, after the dictation controller is idle again.
  QMetaObject::invokeMethod(
      this,
      [this, text] {
        if (services_.injectText) services_.injectText(text);
      },
      Qt::QueuedConnection);
}

void AppDelegate::openAccountSettingsOnFirstLaunch() {
  openSettings();
  // Requested after the window exists, so that a window created just now receives it.
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    NotificationCenter::defaultCenter().post(Notifications::openSettingsSection,
                                             {{Notifications::Key::section, kAccountSection}});
  });
}

void AppDelegate::openMainWindow() {
  if (mainMenu_ && !mainMenuInstalled_ && services_.installMainMenu) {
    services_.installMainMenu(mainMenu_);
    mainMenuInstalled_ = true;
  }
  if (services_.showMainWindow) services_.showMainWindow();
}

void AppDelegate::openSettings() {
  if (services_.showSettingsWindow) {
    services_.showSettingsWindow();
  } else {
    settingsWindowController().showWindow();
  }
}

ui::SettingsWindowController& AppDelegate::settingsWindowController() {
  if (!settingsWindowController_) {
    settingsWindowController_ = std::make_unique<ui::SettingsWindowController>(*services_.settings);
  }
  return *settingsWindowController_;
}

namespace {

// The application's own windows that can take the focus (not the indicator, menus or tips).
QList<QWidget*> focusableWindows() {
  QList<QWidget*> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) ||
        window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) {
      continue;
    }
    windows << window;
  }
  return windows;
}

}  // namespace

void AppDelegate::reopen() {
  applicationShouldHandleReopen(!focusableWindows().isEmpty());
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows) {
    openMainWindow();
    return true;
  }
  // The windows that are open come to the front, as an activated application's do.
  for (QWidget* window : focusableWindows()) {
    window->raise();
    window->activateWindow();
  }
  return true;
}

void AppDelegate::applicationWillTerminate() {
  if (hotkeyManager_ && services_.unregisterHotkey) services_.unregisterHotkey();
  logFarewell();
}

QCoro::Task<> AppDelegate::checkForUpdates() {
  return updateChecker_->check();
}

void AppDelegate::showUpdateAlert(const QString& current, const QString& latest,
                                  const QString& downloadUrl) {
  updateChecker_->showUpdateAlert(current, latest, downloadUrl);
}

}  // namespace tolvane
