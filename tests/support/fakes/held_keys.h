#pragma once

#include <cstdint>
#include <set>

#include "platform/keyboard_state.h"

namespace tolvane::test {

// Keys held as the test says.
class HeldKeys : public KeyboardState {
 public:
  bool isKeyDown(std::uint16_t keyCode) override { return down.count(keyCode) > 0; }
  std::uint64_t modifierFlags() override { return flags; }
  std::set<std::uint16_t> down;
  std::uint64_t flags = 0;
};

}  // namespace tolvane::test
