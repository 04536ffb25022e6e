#pragma once

#include "platform_service.h"

namespace tolvane {

// Whether this process may watch and swallow the keys of the whole session.
class AccessibilityTrust : public PlatformService<AccessibilityTrust> {
 public:
  virtual ~AccessibilityTrust() = default;

  virtual bool isTrusted() = 0;
  // The same question; when the answer is no, the user is told (once per call) what would
  // make it yes.
  virtual bool isTrustedWithPrompt() = 0;
};

}  // namespace tolvane
