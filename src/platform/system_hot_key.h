#pragma once

#include <cstdint>
#include <functional>

#include "platform_service.h"

namespace tolvane {

// A system-wide hot key that reports presses only (no release, no other key). The fallback of
// the key event tap where the session cannot provide one.
class SystemHotKey : public PlatformService<SystemHotKey> {
 public:
  // Called with the registration's id on every press, on a thread of the implementation.
  using Handler = std::function<void(std::uint32_t id)>;

  virtual ~SystemHotKey() = default;

  // Registers the key (key code and modifier flags; only Shift, Control, Option and Command
  // count). Returns 0 on success, otherwise an error code of the window system (nothing is
  // registered then). Replaces an earlier registration.
  virtual int registerHotKey(std::uint16_t keyCode, std::uint64_t modifiers, std::uint32_t id,
                             Handler handler) = 0;
  // Releases the registration; the handler is no longer called once this returns.
  virtual void unregisterHotKey() = 0;
};

}  // namespace tolvane
