#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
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

  TextInjector();

  // Types the text without its control characters other than line feed and tab (typableText):
  // inserts it through the accessibility service, or pastes it when that did not work. Does
  // nothing when no character is left.
  void inject(const QString& text);

  // True when the focused element took the text (and showed it, where that can be checked).
  bool insertViaAccessibility(const QString& text);

  // Whether the application is built on Electron, CEF or Chromium, whose accessibility writes
  // cannot be trusted: by name (electronApplications) or by a framework beside its executable.
  bool isElectronApp(qint64 processIdentifier);

  // An attribute's text; nothing when the read fails, has no value or the value is not a text.
  static std::optional<QString> stringAttribute(AccessibleElement& element,
                                                const QString& attribute);

  // The paste path. Returns at once: the keys and the restore follow on the event loop. While
  // the text of an earlier paste has not been read by the application it was pasted into, this
  // text waits (at most until that paste's restore time) and the pastes go out in their order.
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
  // Puts the next waiting text on the pasteboard and schedules its keys, once the text before it
  // is read or its time is up.
  void putNextText();
  // Whether the text now on the pasteboard still waits for the application to read it.
  bool pastedTextUnread();

  // The pastes whose restore has not run yet, and the user's pasteboard as it was before the
  // first of them: a paste that starts while another is under way keeps that snapshot, and only
  // the last restore puts it back.
  int pastesInFlight_ = 0;
  std::vector<PasteboardItem> savedItems_;

  // The target asks for the pasteboard's content some time after the paste keys (on X11 it asks
  // the owner asynchronously): the next text goes on only after the pasted one was read after
  // its keys, or at the time its restore would put the user's pasteboard back.
  std::deque<QString> waitingTexts_;
  bool awaitingRead_ = false;
  std::optional<int> readsAtPasteKeys_;  // nothing before the keys were sent
  std::chrono::steady_clock::time_point readDeadline_;
  QTimer readPoll_;
};

}  // namespace tolvane
