/*
 * Watches for one global hotkey and reports its presses and releases as globalHotkey notifications
 * queued to mainThread_. With accessibility trust it installs a key event tap. The tap's callback
 * runs on the tap's thread, decides for each event whether to swallow it, and tracks whether the
 * hotkey is held. Without trust it grabs a system hotkey, which reports presses only, and asks for
 * the permission. registeredHotkey_ and hotkeyIsDown_ are shared with the tap thread under mutex_,
 * and every registration begins by undoing the previous one.
 */
#include "dictation/global_hotkey_manager.h"

#include "platform/accessibility_trust.h"
#include "platform/host_preferences.h"
#include "platform/log.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "platform/system_hot_key.h"
#include "settings/notifications.h"

namespace tolvane {
namespace {

constexpr std::uint16_t kFnKeyCode = 63;
constexpr std::uint16_t kEscapeKeyCode = 53;
// Shift, Control, Option and Command: the only modifiers a hotkey compares.
constexpr std::uint64_t kComparedModifiers = 0x1E0000;

// Only integer types count, so a preference stored as text or as a bool leaves
// suppressFnKeyAction's default of 1 in place.
bool isInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

QString fnApplication() {
  return QString::fromLatin1(GlobalHotkeyManager::fnUsageTypeApplication);
}
QString fnKey() {
  return QString::fromLatin1(GlobalHotkeyManager::fnUsageTypeKey);
}

}  // namespace

GlobalHotkeyManager& GlobalHotkeyManager::shared() {
  static GlobalHotkeyManager* manager = new GlobalHotkeyManager;  // lives until the process ends
  return *manager;
}

// mainThread_ belongs to the thread that constructs the manager, and every post is queued to it,
// so notifications go out on that thread.
GlobalHotkeyManager::GlobalHotkeyManager() : mainThread_(std::make_unique<QObject>()) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
  unregister();
}

void GlobalHotkeyManager::setRecordingStateSource(std::function<RecordingState()> source) {
  recordingState_ = std::move(source);
}

std::optional<HotkeyDescriptor> GlobalHotkeyManager::registeredHotkey() const {
  std::lock_guard lock(mutex_);
  return registeredHotkey_;
}

bool GlobalHotkeyManager::hotkeyIsDown() const {
  std::lock_guard lock(mutex_);
  return hotkeyIsDown_;
}

void GlobalHotkeyManager::registerHotkey(std::uint16_t keyCode, std::uint64_t modifiers) {
  // Undoing any earlier registration also restores the Fn preference. This way the value saved
  // below is the host's own, not the 0 written last time.
  unregister();
  {
    std::lock_guard lock(mutex_);
    registeredHotkey_ = HotkeyDescriptor{keyCode, modifiers};
  }
  if (keyCode == kFnKeyCode && modifiers == 0) suppressFnKeyAction();
  // A tap is used only when trust is already granted. Otherwise the system hotkey stays in use
  // even after permission is given, until the hotkey is registered again.
  if (AccessibilityTrust::shared().isTrusted()) {
    installEventTap(keyCode, modifiers);
    return;
  }
  grabSystemHotKey(keyCode, modifiers);
  requestAccessibilityPermission();
}

void GlobalHotkeyManager::unregister() {
  {
    std::lock_guard lock(mutex_);
    hotkeyIsDown_ = false;
  }
  restoreFnKeyAction();
  // Not under the lock: removing the tap waits for its thread, which may be deciding.
  if (eventTapInstalled_.exchange(false)) KeyEventTap::shared().remove();
  if (systemHotKeyGrabbed_) {
    SystemHotKey::shared().unregisterHotKey();
    systemHotKeyGrabbed_ = false;
  }
  std::lock_guard lock(mutex_);
  registeredHotkey_.reset();
}

void GlobalHotkeyManager::requestAccessibilityPermission() {
  if (AccessibilityTrust::shared().isTrustedWithPrompt()) return;
  Log::write(QStringLiteral("[Tolvane] ⚠️ ") + AccessibilityTrust::remedy());
}

void GlobalHotkeyManager::suppressFnKeyAction() {
  HostPreferences& preferences = HostPreferences::shared();
  const QVariant current = preferences.value(fnApplication(), fnKey());
  // Kept when the preference is missing or not an integer, so restoring then writes 1.
  qint64 saved = 1;
  if (isInteger(current)) {
    saved = current.toLongLong();
    Log::write(QStringLiteral("[Tolvane] 📋 保存原始 AppleFnUsageType = %1").arg(saved));
  }
  // A desktop without this preference refuses the write: then nothing changed and nothing is
  // to be restored.
  if (!preferences.setValue(fnApplication(), fnKey(), qint64(0))) return;
  // Recorded only after a successful write, so restoreFnKeyAction does nothing when the host
  // refused the change.
  savedFnUsageType_ = saved;
  preferences.synchronize(fnApplication());
  Log::write(QStringLiteral(
      "[Tolvane] 🔧 已将 AppleFnUsageType 设为 0 (Do Nothing)，阻止 Fn 键切换输入法"));
}

void GlobalHotkeyManager::restoreFnKeyAction() {
  if (!savedFnUsageType_) return;
  const qint64 saved = *savedFnUsageType_;
  HostPreferences& preferences = HostPreferences::shared();
  preferences.setValue(fnApplication(), fnKey(), saved);
  preferences.synchronize(fnApplication());
  savedFnUsageType_.reset();
  Log::write(QStringLiteral("[Tolvane] 🔧 已恢复 AppleFnUsageType = %1").arg(saved));
}

void GlobalHotkeyManager::installEventTap(std::uint16_t keyCode, std::uint64_t modifiers) {
  const bool installed = KeyEventTap::shared().install(
      keyCode, modifiers, [this](const KeyEvent& event) { return handleEventTap(event); });
  if (!installed) {
    Log::error(QStringLiteral("[Tolvane] ❌ CGEventTap 创建失败，可能缺少辅助功能权限"));
    return;
  }
  eventTapInstalled_ = true;
  Log::write(QStringLiteral("[Tolvane] ✅ CGEventTap 注册成功: ") +
             HotkeyDescriptor{keyCode, modifiers}.displayString());
}

void GlobalHotkeyManager::grabSystemHotKey(std::uint16_t keyCode, std::uint64_t modifiers) {
  // A fixed id: handleSystemHotKey posts a press only for callbacks carrying it.
  systemHotKeyId_ = {1};
  const int status = SystemHotKey::shared().registerHotKey(
      keyCode, modifiers, systemHotKeyId_.id, [this](std::uint32_t id) { handleSystemHotKey(id); });
  if (status != 0) {
    Log::error(QStringLiteral("[Tolvane] ❌ Carbon 快捷键注册失败，错误码: %1").arg(status));
    return;
  }
  systemHotKeyGrabbed_ = true;
  Log::write(QStringLiteral("[Tolvane] ✅ Carbon 快捷键注册成功: ") +
             HotkeyDescriptor{keyCode, modifiers}.displayString());
}

void GlobalHotkeyManager::handleSystemHotKey(std::uint32_t id) {
  if (id == systemHotKeyId_.id) postHotkeyEvent(true);
}

// Runs on the tap's thread and answers at once; every post is queued to the main thread, so it
// happens after the verdict.
TapVerdict GlobalHotkeyManager::handleEventTap(const KeyEvent& event) {
  // The tap was turned off. It is turned back on only while still installed, so a tap that is
  // being removed stays off.
  if (event.type == KeyEvent::Type::tapDisabled) {
    if (eventTapInstalled_) {
      KeyEventTap::shared().enable();
      Log::write(QStringLiteral("[Tolvane] ⚠️ EventTap 被禁用，已自动恢复"));
    }
    return TapVerdict::swallow;
  }

  std::lock_guard lock(mutex_);
  if (!registeredHotkey_) return TapVerdict::pass;
  if (event.isSynthetic) return TapVerdict::pass;  // our own keys, even when they are the hotkey

  const std::uint16_t key = registeredHotkey_->keyCode;
  const std::uint64_t modifiers = registeredHotkey_->modifiers;
  // XOR keeps the bits on which the event and the hotkey differ, and the mask keeps only the
  // compared modifiers, so zero means the same set is held. For a hotkey with Command, an event
  // with Command and Shift differs in Shift and does not match; any other flag bit is ignored.
  const bool modifiersMatch = ((event.flags ^ modifiers) & kComparedModifiers) == 0;

  // Fn alone arrives as a modifier: its press and release come as flagsChanged with the function
  // flag set or cleared. Fn's own key-down and key-up events are swallowed so they are not
  // delivered on.
  if (key == kFnKeyCode && modifiers == 0) {
    switch (event.type) {
      case KeyEvent::Type::keyDown:
        if (event.keyCode == kEscapeKeyCode) {
          postTapCancelIfRecording();
          return TapVerdict::pass;
        }
        return event.keyCode == kFnKeyCode ? TapVerdict::swallow : TapVerdict::pass;
      case KeyEvent::Type::keyUp:
        return event.keyCode == kFnKeyCode ? TapVerdict::swallow : TapVerdict::pass;
      case KeyEvent::Type::flagsChanged:
        if (event.flags & ModifierFlag::function) {
          // Fn is already held, so a further flags change, such as another modifier being pressed,
          // passes through without posting a second press.
          if (hotkeyIsDown_) return TapVerdict::pass;
          if (keyboardHeldElsewhere(event)) return TapVerdict::pass;
          hotkeyIsDown_ = true;
          postHotkeyEvent(true);
          return TapVerdict::swallow;
        }
        // A cleared flag while Fn is not held is some other modifier changing, and it passes.
        if (!hotkeyIsDown_) return TapVerdict::pass;
        hotkeyIsDown_ = false;
        postHotkeyEvent(false);
        return TapVerdict::swallow;
      default:
        return TapVerdict::pass;
    }
  }

  switch (event.type) {
    case KeyEvent::Type::keyDown:
      if (event.keyCode == kEscapeKeyCode) {
        postTapCancelIfRecording();
        return TapVerdict::pass;
      }
      if (event.keyCode != key) return TapVerdict::pass;
      // A held key repeats: swallowed while it is the held hotkey (or would be one), never
      // while it is just typing.
      if (event.isAutorepeat) {
        return hotkeyIsDown_ || modifiersMatch ? TapVerdict::swallow : TapVerdict::pass;
      }
      if (!modifiersMatch) return TapVerdict::pass;
      if (hotkeyIsDown_) return TapVerdict::swallow;
      if (keyboardHeldElsewhere(event)) return TapVerdict::pass;
      hotkeyIsDown_ = true;
      postHotkeyEvent(true);
      return TapVerdict::swallow;
    case KeyEvent::Type::keyUp:
      // Modifiers are not checked on release; only the key counts, and only while a press was
      // posted. A key-up after the hold has already ended at flagsChanged passes through.
      if (event.keyCode != key || !hotkeyIsDown_) return TapVerdict::pass;
      hotkeyIsDown_ = false;
      postHotkeyEvent(false);
      return TapVerdict::swallow;
    case KeyEvent::Type::flagsChanged:
      // Letting go of a compared modifier before the main key ends the hold here. The event itself
      // still passes, so the modifier change is delivered.
      if (hotkeyIsDown_ && !modifiersMatch) {
        hotkeyIsDown_ = false;
        postHotkeyEvent(false);
        Log::write(QStringLiteral("[Tolvane] 🔑 修饰键先于主键松开，触发 keyUp"));
      }
      return TapVerdict::pass;
    default:
      return TapVerdict::pass;
  }
}

// Returns true when the press must pass through and start nothing, after queuing a cancel for any
// recording in progress.
bool GlobalHotkeyManager::keyboardHeldElsewhere(const KeyEvent& event) {
  // What was typed went to the client holding the keyboard (a screen locker, an open menu): the
  // press starts nothing, and a running recording could no longer be typed out.
  if (!event.isHeldElsewhere) return false;
  postTapCancelIfRecording();
  return true;
}

// Called both from the tap thread and from the system hotkey callback; either way the notification
// goes out on mainThread_'s thread.
void GlobalHotkeyManager::postHotkeyEvent(bool isKeyDown) {
  QMetaObject::invokeMethod(
      mainThread_.get(),
      [isKeyDown] {
        NotificationCenter::defaultCenter().post(Notifications::globalHotkey,
                                                 {{Notifications::Key::isKeyDown, isKeyDown}});
      },
      Qt::QueuedConnection);
}

void GlobalHotkeyManager::postTapCancelIfRecording() {
  QMetaObject::invokeMethod(
      mainThread_.get(),
      [this] {
        // The recording state is read when the block runs on mainThread_'s thread, not on the tap
        // thread. With no source set, Escape never cancels.
        if (recordingState_ && recordingState_() == RecordingState::recording) {
          NotificationCenter::defaultCenter().post(Notifications::tapCancel);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace tolvane
