#pragma once

#include "platform/accessibility_trust.h"

namespace tolvane::test {

// Accessibility trust as the test sets it; counts the requests with the system prompt.
class FixedAccessibilityTrust : public AccessibilityTrust {
 public:
  bool isTrusted() override { return trusted; }
  bool isTrustedWithPrompt() override {
    ++prompts;
    return trusted;
  }
  bool trusted = true;
  int prompts = 0;
};

}  // namespace tolvane::test
