#include "app/app_delegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "cloud/tolvane_api_service.h"
#include "dictation/global_hotkey_manager.h"
#include "dictation/text_injector.h"
#include "dictation/tolvane_input_controller.h"
#include "overlay/floating_window_controller.h"
#include "platform/accessibility_trust.h"
#include "platform/log.h"
#include "platform/microphone_permission.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "speech/speech_recognizer.h"
#include "stores/usage_stats.h"
#include "ui/common/text_styles.h"
#include "ui/download/model_download_window_controller.h"
#include "ui/main/main_window_controller.h"
#include "ui/settings/settings_window_controller.h"
#include "ui/settings/style_settings_pane.h"

namespace tolvane {
namespace {

const QString kHasLaunchedBefore = QStringLiteral("hasLaunchedBefore");
const QString kAccountSection = QStringLiteral("账户");
const QString kMicrophoneSettingsUrl =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");

AppDelegate* gDelegate = nullptr;

// The status item's microphone symbol: the desktop theme's, else a drawn one.
QIcon microphoneIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("audio-input-microphone-symbolic"),
                                QIcon::fromTheme(QStringLiteral("audio-input-microphone")));
  if (!icon.isNull()) return icon;
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 2));
  painter.drawEllipse(QRectF(2, 2, 28, 28));
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(QRectF(12, 7, 8, 13), 4, 4);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(9, 10, 14, 13), 180 * 16, 180 * 16);
  painter.drawLine(QPointF(16, 23), QPointF(16, 26));
  painter.end();
  return QIcon(pixmap);
}

// The pieces of a version text that are whole decimal numbers, in order.
QList<qint64> versionNumbers(const QString& version) {
  QList<qint64> numbers;
  for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
    qsizetype digitsFrom = (piece.startsWith(u'+') || piece.startsWith(u'-')) ? 1 : 0;
    if (piece.size() == digitsFrom) continue;
    bool digitsOnly = true;
    for (qsizetype i = digitsFrom; i < piece.size(); ++i) {
      if (piece.at(i) < u'0' || piece.at(i) > u'9') digitsOnly = false;
    }
    if (!digitsOnly) continue;
    bool ok = false;
    const qint64 number = piece.toLongLong(&ok, 10);
    if (ok) numbers.append(number);
  }
  return numbers;
}

// Texts from outside (versions from the network, folder names): never rich text.
void plainInformativeText(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
}

// An alert as the desktop draws one: the kind's icon, the message as a bold headline, and the
// informative text on lines as long as it asks for (up to a readable measure) rather than the
// narrow default that breaks words apart.
void dressAlert(QMessageBox& box, QMessageBox::Icon icon) {
  constexpr int kWidestLine = 520;
  box.setIcon(icon);
  if (auto* headline = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    headline->setFont(ui::TextStyles::system(14, QFont::Bold));
  }
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setFont(ui::TextStyles::system(12));
    const QFontMetrics metrics(informative->font());
    int widest = 0;
    for (const QString& line : box.informativeText().split(QLatin1Char('\n'))) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    informative->setMinimumWidth(std::min(widest + 2, kWidestLine));
  }
}

// Sends an edit command to the widget with the keyboard focus, as a menu item without a target.
void sendToFocusWidget(const char* slot) {
  if (QWidget* focus = QApplication::focusWidget()) {
    QMetaObject::invokeMethod(focus, slot);
  }
}

}  // namespace

// --- Collaborators ----------------------------------------------------------------------------

void wireSharedInstances() {
  // 1. The settings store: loads every setting and moves a token found in the settings file
  //    into the keychain.
  AppSettings::shared();
  // 2. The cloud client: uploads the writing style whenever the settings store asks.
  TolvaneApiService::shared();
  // 3. The main window reaches the settings window through the delegate, and builds its
  //    writing-style page from the settings pages.
  ui::MainWindowController::setSettingsWindowHook([] {
    if (AppDelegate* delegate = AppDelegate::shared()) delegate->openSettings();
  });
  ui::MainWindowController::setStylePageFactory([] { return new StyleSettingsPane; });
  // The recognizer, the indicator, the dictation controller, the statistics store and the
  // hotkey manager come into being during start-up, in its order (AppDelegate).
}

void quitApplication() {
  // QCoreApplication::quit() would first ask every shown window to close, and the settings
  // window answers a close by hiding; exit() ends every running loop, modal ones included.
  QCoreApplication::exit(0);
}

AppServices AppServices::system() {
  AppServices services;
  services.settings = &AppSettings::shared();
  services.isSpeechModelInstalled = [] {
    const QString resources = Paths::resources();
    return AppDelegate::isSpeechModelInstalled(
        Paths::applicationSupport(),
        resources.isEmpty() ? std::nullopt : std::optional<QString>(resources));
  };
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

// --- Delegate ---------------------------------------------------------------------------------

AppDelegate::AppDelegate(AppServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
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
  // 1-3: menus and permissions; nothing here waits for the user.
  setupMainMenu();
  requestMicrophonePermission();
  checkAccessibilityPermission();

  // 4: without a model nothing else can work; the download window is the only wait.
  const bool modelInstalled =
      services_.isSpeechModelInstalled && services_.isSpeechModelInstalled();
  if (!modelInstalled) {
    const bool downloaded = services_.runModelDownload && services_.runModelDownload();
    if (!downloaded) {
      Log::write(QStringLiteral("[Tolvane] ASR 模型未下载，退出应用"));
      if (services_.terminate) services_.terminate();
      return;
    }
  }

  // 5: the model loads on the recognizer's queue; the dictation waits for it itself.
  if (services_.prepareRecognizer) services_.prepareRecognizer();

  // 6: the indicator, hidden until the first recording.
  floatingWindowController_ = std::make_unique<FloatingWindowController>();
  floatingWindowController_->setupPanel();
  floatingWindowController_->observeNotifications();

  // 7-8: the dictation controller and the statistics store, with their observers.
  if (services_.createDictation) services_.createDictation();

  // 9: the hotkeys.
  hotkeyManager_ = true;
  registerHotkeys();

  // 10-11
  setupStatusItem();
  setupObservers();

  // 12
  openMainWindow();

  // 13: the account prompt, only at the very first launch of a signed-out user.
  UserDefaults& defaults = services_.settings->defaults();
  if (!defaults.boolean(kHasLaunchedBefore).value_or(false)) {
    defaults.setBool(kHasLaunchedBefore, true);
    if (!services_.settings->isLoggedIn()) {
      QTimer::singleShot(accountPromptDelayMs, this,
                         [this] { openAccountSettingsOnFirstLaunch(); });
    }
  }

  // 14: not awaited.
  checkForUpdates();

  running_ = true;
  Log::write(QStringLiteral("[Tolvane] 🚀 Tolvane已就绪（Accessibility 注入模式）"));
}

void AppDelegate::setupMainMenu() {
  mainMenu_ = new QMenuBar;
  mainMenu_->setObjectName(QStringLiteral("mainMenu"));

  QMenu* appMenu = mainMenu_->addMenu(QStringLiteral("Tolvane"));
  appMenu->setObjectName(QStringLiteral("applicationMenu"));
  appMenu->addAction(tr("关于Tolvane"), this, [] {
    QMessageBox::about(nullptr, QStringLiteral("Tolvane"),
                       QStringLiteral("Tolvane %1").arg(runningVersion()));
  });
  appMenu->addSeparator();
  appMenu->addAction(tr("退出Tolvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] {
    if (services_.terminate) services_.terminate();
  });

  QMenu* edit = mainMenu_->addMenu(tr("编辑"));
  edit->setObjectName(QStringLiteral("editMenu"));
  edit->addAction(tr("撤销"), QKeySequence(Qt::CTRL | Qt::Key_Z),
                  [] { sendToFocusWidget("undo"); });
  edit->addAction(tr("重做"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                  [] { sendToFocusWidget("redo"); });
  edit->addSeparator();
  edit->addAction(tr("剪切"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocusWidget("cut"); });
  edit->addAction(tr("拷贝"), QKeySequence(Qt::CTRL | Qt::Key_C),
                  [] { sendToFocusWidget("copy"); });
  edit->addAction(tr("粘贴"), QKeySequence(Qt::CTRL | Qt::Key_V),
                  [] { sendToFocusWidget("paste"); });
  edit->addAction(tr("全选"), QKeySequence(Qt::CTRL | Qt::Key_A),
                  [] { sendToFocusWidget("selectAll"); });

  // Linux has no application-wide menu bar: the main window carries it from its first showing.
}

void AppDelegate::requestMicrophonePermission() {
  switch (MicrophonePermission::shared().status()) {
    case MicrophoneAuthorization::notDetermined:
      MicrophonePermission::shared().requestAccess([](bool granted) {
        Log::write(QStringLiteral("[Tolvane] %1 麦克风权限: %2")
                       .arg(granted ? QStringLiteral("✅") : QStringLiteral("❌"),
                            granted ? QStringLiteral("已授权") : QStringLiteral("被拒绝")));
      });
      break;
    case MicrophoneAuthorization::restricted:
      Log::write(QStringLiteral("[Tolvane] ❌ 麦克风权限受限制（企业/家长控制策略）"));
      break;
    case MicrophoneAuthorization::denied:
      Log::write(QStringLiteral(
          "[Tolvane] ❌ 麦克风权限被拒绝，请在系统设置 → 隐私与安全性 → 麦克风 中开启"));
      QMetaObject::invokeMethod(
          this, [this] { showMicrophoneAlert(); }, Qt::QueuedConnection);
      break;
    case MicrophoneAuthorization::authorized:
      Log::write(QStringLiteral("[Tolvane] ✅ 麦克风权限已授权"));
      break;
  }
}

void AppDelegate::showMicrophoneAlert() {
  QMessageBox box;
  box.setObjectName(QStringLiteral("microphoneAlert"));
  box.setTextFormat(Qt::PlainText);
  box.setText(tr("需要麦克风权限"));
  box.setInformativeText(
      tr("Tolvane需要麦克风权限才能进行语音识别。\n请前往「系统设置 → 隐私与安全性 → "
         "麦克风」，开启Tolvane的访问权限。"));
  dressAlert(box, QMessageBox::Warning);
  QPushButton* open = box.addButton(tr("打开系统设置"), QMessageBox::AcceptRole);
  box.addButton(tr("稍后再说"), QMessageBox::RejectRole);
  box.setDefaultButton(open);
  QAbstractButton* clicked = services_.runAlert ? services_.runAlert(box) : nullptr;
  if (clicked == open && services_.openUrl) services_.openUrl(QUrl(kMicrophoneSettingsUrl));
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

void AppDelegate::checkAccessibilityPermission() {
  const bool trusted =
      services_.isAccessibilityTrustedWithPrompt && services_.isAccessibilityTrustedWithPrompt();
  Log::write(
      trusted
          ? QStringLiteral("[Tolvane] ✅ Accessibility 权限已授予")
          : QStringLiteral(
                "[Tolvane] ⚠️ 需要 Accessibility 权限，已弹出系统授权对话框"));
}

bool AppDelegate::isSpeechModelInstalled(const QString& applicationSupport,
                                         const std::optional<QString>& resources) {
  auto searchFolder = [](const QString& folder) {
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString& entry : entries) {
      const QString base = folder + u'/' + entry;
      const bool tokens = QFileInfo::exists(base + QStringLiteral("/tokens.txt"));
      if (tokens && (QFileInfo::exists(base + QStringLiteral("/model.int8.onnx")) ||
                     QFileInfo::exists(base + QStringLiteral("/model.onnx")))) {
        return true;
      }
    }
    return false;
  };
  if (searchFolder(applicationSupport + QStringLiteral("/Tolvane/Models/ASR"))) return true;
  if (!resources) return false;
  return searchFolder(*resources + QStringLiteral("/Models/ASR"));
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
  statusMenu_ = new QMenu;
  statusMenu_->setObjectName(QStringLiteral("statusMenu"));
  statusMenu_->addAction(tr("打开Tolvane"), this, &AppDelegate::openMainWindow);
  statusMenu_->addAction(tr("设置…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                         &AppDelegate::openSettings);
  statusMenu_->addSeparator();
  statusMenu_->addAction(tr("退出Tolvane"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] {
    if (services_.terminate) services_.terminate();
  });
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
  UserDefaults::flush();  // the saves still on their way are on the disk before the farewell
  Log::write(QStringLiteral("[Tolvane] 👋 Tolvane已退出"));
}

// --- Update check -----------------------------------------------------------------------------

QString AppDelegate::runningVersion() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

bool AppDelegate::isVersionNewer(const QString& candidate, const QString& current) {
  const QList<qint64> a = versionNumbers(candidate);
  const QList<qint64> b = versionNumbers(current);
  for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
    const qint64 x = i < a.size() ? a[i] : 0;
    const qint64 y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

bool AppDelegate::isUsableVersionText(const QString& text) {
  if (text.size() > kLongestVersionText) return false;
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return breaksLine(c) || isBidiFormattingCharacter(c); });
}

QCoro::Task<> AppDelegate::checkForUpdates() {
  if (!services_.checkUpdate) co_return;
  const QPointer<AppDelegate> self(this);
  const std::optional<CheckUpdateResponse> answer = co_await services_.checkUpdate();
  if (!self || !answer) co_return;
  const QString latest = answer->latestVersion.value_or(QString());
  const QString url = answer->downloadUrl.value_or(QString());
  if (latest.isEmpty() || url.isEmpty()) co_return;
  if (!isUsableVersionText(latest)) {
    Log::write(QStringLiteral("[Tolvane] ⚠️ 更新检查返回的版本号不可用，已忽略（%1 字符）: "
                              "%2")
                   .arg(latest.size())
                   .arg(latest.left(kLongestVersionText)));
    co_return;
  }
  const QString current = runningVersion();
  if (isVersionNewer(latest, current)) showUpdateAlert(current, latest, url);
}

void AppDelegate::showUpdateAlert(const QString& current, const QString& latest,
                                  const QString& downloadUrl) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("updateAlert"));
  box.setText(tr("发现新版本"));
  box.setInformativeText(tr("当前版本: ") + current + tr("\n最新版本: ") + latest +
                         tr("\n\n是否前往下载？"));
  plainInformativeText(box);
  dressAlert(box, QMessageBox::Information);
  QPushButton* download = box.addButton(tr("前往下载"), QMessageBox::AcceptRole);
  box.addButton(tr("稍后再说"), QMessageBox::RejectRole);
  box.setDefaultButton(download);
  QAbstractButton* clicked = services_.runAlert ? services_.runAlert(box) : nullptr;
  if (clicked != download) return;

  const QUrl url(downloadUrl, QUrl::StrictMode);
  if (!url.isValid()) return;
  // The address comes from the network: only web addresses go to the browser.
  const QString scheme = url.scheme().toLower();
  if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
    Log::write(QStringLiteral("[Tolvane] ⚠️ 下载地址不是 http/https，已忽略: ") +
               downloadUrl);
    return;
  }
  if (services_.openUrl) services_.openUrl(url);
}

}  // namespace tolvane
