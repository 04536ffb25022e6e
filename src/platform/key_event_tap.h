#pragma once

#include <cstdint>
#include <functional>

#include "platform_service.h"

namespace tolvane {

// One key event of the whole session, as the hotkey logic sees it. Key codes and flags are in the
// stored key layout (KeyCodeMap, ModifierFlag).
struct KeyEvent {
  enum class Type {
    keyDown,
    keyUp,
    // A modifier key went down or up; `flags` holds the modifiers in effect afterwards.
    flagsChanged,
    // The tap stopped delivering (for example because the keyboard mapping changed under it);
    // it stays off until `KeyEventTap::enable` is called.
    tapDisabled,
  };

  Type type = Type::keyDown;
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  bool isAutorepeat = false;
  // Sent by this process itself (SyntheticKeyMarker).
  bool isSynthetic = false;
  // The hotkey's key went down while another client held the keyboard (a screen locker, an open
  // menu), so that press went to that client; set on that press and on every event while the
  // key stays down. Judged by the tap when the press was made, however late it is read.
  bool isHeldElsewhere = false;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class TapVerdict { pass, swallow };

// Watches the key events of the whole session and may swallow some of them before any
// application receives them.
//
// What a tap can swallow is narrower than what it sees: it is told the hotkey it serves and
// swallows only presses of that key (and, for the Fn key alone, the Fn press). Other events it
// delivers for watching only (Escape, modifier changes, the release of the hotkey's key, a press
// of it that went to another client); their verdict changes nothing. The handler runs on the tap's
// own thread and must answer at once: the keyboard waits for its verdict.
class KeyEventTap : public PlatformService<KeyEventTap> {
 public:
  using Handler = std::function<TapVerdict(const KeyEvent&)>;

  virtual ~KeyEventTap() = default;

  // Starts delivering events to `handler` for the hotkey (key code and modifier flags); false
  // when the tap cannot be created (nothing is installed then). Replaces a running tap.
  virtual bool install(std::uint16_t keyCode, std::uint64_t modifiers, Handler handler) = 0;
  // Turns a tap that reported itself disabled back on.
  virtual void enable() = 0;
  // Stops delivering and releases everything the tap holds; the handler is no longer called once
  // this returns. Does nothing without a tap.
  virtual void remove() = 0;
};

}  // namespace tolvane
