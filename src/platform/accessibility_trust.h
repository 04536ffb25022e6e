#pragma once

#include <QString>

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

  // What makes the answer yes on this system: on Linux, the global hotkey needs an X11 session
  // (log in to an X11 session). As a sentence for the log, and as the words of the action that
  // the settings offer.
  static QString remedy();
  static QString remedyAction();
};

}  // namespace tolvane
