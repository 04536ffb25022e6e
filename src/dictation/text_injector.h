#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/accessibility.h"
#include "platform/pasteboard.h"
#include "platform/synthetic_keys.h"
#include "platform/workspace.h"

namespace tolvane {

// Types a finished dictation into the application that has the keyboard focus: through the
// accessibility service when the focused element takes it (and shows it afterwards), else by
// pasting it with the paste shortcut, with the user's clipboard saved before and put back after.
// Main thread only.
class TextInjector : public QObject {
  Q_OBJECT

 public:
  // The paste path's delays: text on the pasteboard to the paste keys, the pause before and
  // after the V press, the paste keys to the restore of the pasteboard.
  static constexpr std::chrono::milliseconds keyStepDelay{50};
  static constexpr std::chrono::milliseconds keyPause{30};
  static constexpr std::chrono::milliseconds restoreDelay{800};

  // The stored key code of the V key.
  static constexpr std::uint16_t vKeyCode = 9;

  static TextInjector& shared();

  TextInjector() = default;

  // Does nothing for an empty text; otherwise inserts it through the accessibility service, or
  // pastes it when that did not work.
  void inject(const QString& text);

  // True when the focused element took the text (and showed it, where that can be checked).
  bool insertViaAccessibility(const QString& text);

  // Whether the application is built on Electron, CEF or Chromium, whose accessibility writes
  // cannot be trusted: by name (electronApplications) or by a framework beside its executable.
  bool isElectronApp(qint64 processIdentifier);

  // An attribute's text; nothing when the read fails, has no value or the value is not a text.
  static std::optional<QString> stringAttribute(AccessibleElement& element,
                                                const QString& attribute);

  // The paste path. Returns at once: the keys and the restore follow on the event loop.
  void pasteText(const QString& text);

  // The paste shortcut, Control+V (Control+Shift+V for a terminal), after releasing every held
  // modifier. Blocks for about 60 ms.
  void postCommandV();
  void releaseModifierKeys(SyntheticKeys& source);
  void restorePasteboard(Pasteboard& pasteboard, const std::vector<PasteboardItem>& items);

  // The WM_CLASS classes and executable names of applications built on Electron or CEF.
  static const QStringList& electronApplications();
  // The WM_CLASS classes of terminal emulators, which paste on Control+Shift+V.
  static const QStringList& terminalApplications();
  static bool isTerminal(const RunningApplication& application);

 private:
  // The pastes whose restore has not run yet, and the user's pasteboard as it was before the
  // first of them: a paste that starts while another is under way keeps that snapshot, and only
  // the last restore puts it back.
  int pastesInFlight_ = 0;
  std::vector<PasteboardItem> savedItems_;
};

}  // namespace tolvane
