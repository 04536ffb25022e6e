/*
 * Checks and reports the two permissions the app relies on: the microphone and accessibility.
 * requestMicrophonePermission reads the shared MicrophonePermission status, logs it, and asks for
 * access only while it is undetermined. When access was denied, it queues `whenDenied` on the
 * event loop of `context`. showMicrophoneAlert offers the settings pane, and
 * checkAccessibilityPermission only logs the result. Both depend on AppServices callbacks, so a
 * callback that is not set means nothing is shown or opened.
 */
#include "app/permission_checks.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/alert_style.h"
#include "platform/log.h"
#include "platform/microphone_permission.h"

namespace tolvane {
namespace {

const QString kMicrophoneSettingsUrl =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");

// Looks strings up under the "AppDelegate" translation context, so translations must be filed
// under that context.
QString tr(const char* text) {
  return QCoreApplication::translate("AppDelegate", text);
}

}  // namespace

void requestMicrophonePermission(QObject* context, const std::function<void()>& whenDenied) {
  switch (MicrophonePermission::shared().status()) {
    case MicrophoneAuthorization::notDetermined:
      // The answer is only logged: a refusal given here does not run `whenDenied`. Only a later
      // call that sees the denied status does.
      MicrophonePermission::shared().requestAccess([](bool granted) {
        Log::write(QStringLiteral("[Tolvane] %1 麦克风权限: %2")
                       .arg(granted ? QStringLiteral("✅") : QStringLiteral("❌"),
                            granted ? QStringLiteral("已授权") : QStringLiteral("被拒绝")));
      });
      break;
    case MicrophoneAuthorization::restricted:
      // Unlike the denied case, a restricted status queues nothing, so no alert follows.
      Log::write(QStringLiteral("[Tolvane] ❌ 麦克风权限受限制（企业/家长控制策略）"));
      break;
    case MicrophoneAuthorization::denied:
      Log::write(QStringLiteral(
          "[Tolvane] ❌ 麦克风权限被拒绝，请在系统设置 → 隐私与安全性 → 麦克风 中开启"));
      // Being queued, `whenDenied` runs only after this function has returned, on a later turn of
      // the loop that `context` lives in.
      QMetaObject::invokeMethod(context, whenDenied, Qt::QueuedConnection);
      break;
    case MicrophoneAuthorization::authorized:
      Log::write(QStringLiteral("[Tolvane] ✅ 麦克风权限已授权"));
      break;
  }
}

void showMicrophoneAlert(const AppServices& services) {
  QMessageBox box;
  box.setObjectName(QStringLiteral("microphoneAlert"));
  // Plain text keeps the message from being read as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(tr("需要麦克风权限"));
  box.setInformativeText(
      tr("Tolvane需要麦克风权限才能进行语音识别。\n请前往「系统设置 → 隐私与安全性 → "
         "麦克风」，开启Tolvane的访问权限。"));
  dressAlert(box, QMessageBox::Warning);
  QPushButton* open = box.addButton(tr("打开系统设置"), QMessageBox::AcceptRole);
  box.addButton(tr("稍后再说"), QMessageBox::RejectRole);
  box.setDefaultButton(open);
  // Without a runAlert callback the box is never shown, `clicked` stays null, and nothing opens.
  QAbstractButton* clicked = services.runAlert ? services.runAlert(box) : nullptr;
  // Only the accept button opens the settings; the other button, or closing the box, does nothing.
  if (clicked == open && services.openUrl) services.openUrl(QUrl(kMicrophoneSettingsUrl));
}

void checkAccessibilityPermission(const AppServices& services) {
  // A missing callback counts as not trusted, and so logs the warning line.
  const bool trusted =
      services.isAccessibilityTrustedWithPrompt && services.isAccessibilityTrustedWithPrompt();
  Log::write(
      trusted
          ? QStringLiteral("[Tolvane] ✅ Accessibility 权限已授予")
          : QStringLiteral(
                "[Tolvane] ⚠️ 需要 Accessibility 权限，已弹出系统授权对话框"));
}

}  // namespace tolvane
