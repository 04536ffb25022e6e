#pragma once

#include <QVariantMap>

#include <functional>
#include <optional>

#include "platform/host_preferences.h"
#include "platform/key_event_tap.h"
#include "platform/system_hot_key.h"
#include "support/fakes/fixed_accessibility_trust.h"

namespace tolvane::test {

// A key event tap driven by the test: `send` hands an event to the installed handler on the
// calling thread and returns its verdict.
class ScriptedKeyEventTap : public KeyEventTap {
 public:
  bool install(std::uint16_t keyCode, std::uint64_t modifiers, Handler handler) override {
    ++installs;
    if (failInstall) return false;
    installedKey = {keyCode, modifiers};
    handler_ = handler;
    lastHandler_ = std::move(handler);
    return true;
  }
  void enable() override { ++enables; }
  void remove() override {
    handler_ = nullptr;
    installedKey.reset();
  }

  bool isInstalled() const { return handler_ != nullptr; }
  // The verdict, or nothing when no tap is installed.
  std::optional<TapVerdict> send(const KeyEvent& event) {
    if (!handler_) return std::nullopt;
    return handler_(event);
  }
  // An event that reaches the handler of the last tap after it was removed (its thread was
  // already deciding).
  std::optional<TapVerdict> sendLate(const KeyEvent& event) {
    if (!lastHandler_) return std::nullopt;
    return lastHandler_(event);
  }

  bool failInstall = false;
  int installs = 0;
  int enables = 0;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> installedKey;

 private:
  Handler handler_;
  Handler lastHandler_;
};

// A system hot key the test presses.
class ScriptedSystemHotKey : public SystemHotKey {
 public:
  int registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::uint32_t id,
                     Handler handler) override {
    if (status != 0) return status;
    registered = {keyCode, modifiers};
    id_ = id;
    handler_ = std::move(handler);
    return 0;
  }
  void unregisterHotKey() override {
    handler_ = nullptr;
    registered.reset();
  }
  void press() {
    if (handler_) handler_(id_);
  }

  int status = 0;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> registered;

 private:
  std::uint32_t id_ = 0;
  Handler handler_;
};

// Desktop preferences in memory, keyed "application/key".
class MemoryHostPreferences : public HostPreferences {
 public:
  QVariant value(const QString& application, const QString& key) override {
    return values.value(application + "/" + key);
  }
  bool setValue(const QString& application, const QString& key, const QVariant& value) override {
    values[application + "/" + key] = value;
    return true;
  }
  void synchronize(const QString&) override { ++synchronizations; }

  QVariantMap values;
  int synchronizations = 0;
};

}  // namespace tolvane::test
