#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "dictation/recording_state.h"
#include "platform/key_event_tap.h"
#include "settings/hotkey_descriptor.h"

namespace tolvane {

// The global hotkey: one key combination, pressed in any application, becomes the
// "cn.orvik.tolvane.globalHotkey" events of a press and a release; Escape while a recording runs
// becomes "cn.orvik.tolvane.tapCancel".
//
// Two mechanisms, chosen at each registration: the key event tap (presses, releases, Escape,
// modifier changes; it swallows the hotkey) where the session allows it, else the system hot key
// (presses only). While the Fn key alone is the hotkey, the desktop's own Fn action is switched
// off where the desktop has one.
//
// Registration runs on the main thread. The tap's decisions run on the tap's own thread; the
// state both read is behind a lock, and every notification is posted on the main thread.
class GlobalHotkeyManager {
 public:
  static GlobalHotkeyManager& shared();

  GlobalHotkeyManager();
  ~GlobalHotkeyManager();
  GlobalHotkeyManager(const GlobalHotkeyManager&) = delete;
  GlobalHotkeyManager& operator=(const GlobalHotkeyManager&) = delete;

  // Makes the combination the hotkey (after unregistering whatever was registered).
  void registerHotkey(std::uint16_t keyCode, std::uint64_t modifiers);
  // Removes whatever is registered and gives the Fn key its own action back.
  void unregister();
  // Asks whether the session lets us watch the keyboard, telling the user how to allow it when
  // not; logs a hint when the answer is no.
  void requestAccessibilityPermission();

  // The translation key, copied here from the settings before each registration; the dictation
  // controller reads it. The manager itself never does.
  std::optional<HotkeyDescriptor> translateHotkey;

  std::optional<HotkeyDescriptor> registeredHotkey() const;
  bool hotkeyIsDown() const;

  // Where Escape learns whether a recording runs (main thread): the shared dictation controller,
  // from when it comes into being. Without a source no recording runs.
  void setRecordingStateSource(std::function<RecordingState()> source);

  // The desktop preference that holds the Fn key's own action.
  static constexpr const char* fnUsageTypeApplication = "com.apple.HIToolbox";
  static constexpr const char* fnUsageTypeKey = "AppleFnUsageType";

 private:
  void suppressFnKeyAction();
  void restoreFnKeyAction();
  void installEventTap(std::uint16_t keyCode, std::uint64_t modifiers);
  void grabSystemHotKey(std::uint16_t keyCode, std::uint64_t modifiers);
  TapVerdict handleEventTap(const KeyEvent& event);
  void handleSystemHotKey(std::uint32_t id);
  void postHotkeyEvent(bool isKeyDown);
  void postTapCancelIfRecording();
  // On the tap's thread, for a press that would be acted on: true (and a running recording
  // cancelled) when another client held the keyboard as it was made.
  bool keyboardHeldElsewhere(const KeyEvent& event);

  // Lives on the main thread; the posts are queued to it (and dropped with it).
  std::unique_ptr<QObject> mainThread_;
  std::function<RecordingState()> recordingState_;

  mutable std::mutex mutex_;  // guards registeredHotkey_ and hotkeyIsDown_
  std::optional<HotkeyDescriptor> registeredHotkey_;
  bool hotkeyIsDown_ = false;

  std::atomic<bool> eventTapInstalled_{false};
  std::optional<qint64> savedFnUsageType_;
  bool systemHotKeyGrabbed_ = false;
  struct SystemHotKeyId {
    std::uint32_t id = 0;
  } systemHotKeyId_;
};

}  // namespace tolvane
