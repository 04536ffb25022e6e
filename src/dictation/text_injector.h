#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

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
  // The paste path's delays, waited on the event loop: text on the pasteboard to the paste keys,
  // the pause before and after the V press.
  static constexpr std::chrono::milliseconds keyStepDelay{50};
  static constexpr std::chrono::milliseconds keyPause{30};
  // A field that does not show an inserted text at once is read again every
  // insertionCheckInterval, three times, or for up to insertionCheckBound while its application
  // does not answer.
  static constexpr std::chrono::milliseconds insertionCheckInterval{100};
  static constexpr std::chrono::milliseconds insertionCheckBound{3000};
  // The copy of the user's pasteboard waits while its owner keeps sending: until nothing more has
  // come for snapshotIdle, at most snapshotBound in all. Formats that come later are left out.
  static constexpr std::chrono::milliseconds snapshotIdle{2000};
  static constexpr std::chrono::milliseconds snapshotBound{5000};
  // A paste's read: the application the keys went to reads the text within restoreBound of the
  // keys (an application built on Chromium reads it twice: its window at the keys, its page when
  // it pastes, and the page's read is the one that counts). It may ask again (for the list of
  // formats, for another format), and a browser drops a paste whose clipboard changed meanwhile:
  // the pasteboard changes again (back to the user's contents, or to the next text) once that
  // application has asked nothing for quietMargin, and never earlier than restoreDelay after
  // the keys.
  static constexpr std::chrono::milliseconds restoreDelay{2000};
  static constexpr std::chrono::milliseconds quietMargin{1000};
  static constexpr std::chrono::milliseconds restoreBound{5000};
  // A text not read within restoreBound stays on the pasteboard (an application that reads late
  // gets it, not the user's earlier contents). When its window was asked just after the keys and
  // has not answered, its application is stopped or busy: later texts for that window wait
  // behind it, at most this much longer, and are not delivered when the wait ends unread. An
  // application that answered and has not read restoreBound after its answer reads nothing
  // (a button); one that cannot be asked holds nothing back.
  static constexpr std::chrono::milliseconds unreadHoldBound{15000};

  // The letter of the paste shortcut, sent as the key that types it in the current layout.
  static constexpr char32_t pasteCharacter = U'v';

  static TextInjector& shared();

  TextInjector();

  // Types the text without its control characters other than line feed and tab, its line and
  // paragraph separators as line feeds (typableText): inserts it through the accessibility
  // service, or pastes it when that did not work. Does nothing when no character is left. When a
  // window of our own has the focus and its focused widget takes no text, the text is not
  // delivered (and logged so at once). Texts are typed in their order: one whose insertion is
  // being checked goes before the next.
  void inject(const QString& text);
  // Whether a text is on its way: its insertion being checked, or its paste under way.
  bool isTyping() const { return typing_ || pasting_; }

  // True when the focused element took the text (and showed it, where that can be checked).
  // Reads only the field's length, its selection and the text close around it. A field that does
  // not show the text at once (its application answers late) is read again for up to
  // insertionCheckBound, in which the event loop runs; a field that cannot be read at all by then
  // counts as having taken it, since a paste as well could type it twice. In a window of our
  // own, the focused widget takes the text directly (insertIntoOwnWindow).
  QCoro::Task<bool> insertViaAccessibility(const QString& text);
  // True when our own focused widget takes text, and then it has the text.
  bool insertIntoOwnWindow(const QString& text);

  // Whether the application is built on Electron, CEF or Chromium, whose accessibility writes
  // cannot be trusted: by name (electronApplications) or by a framework beside its executable.
  bool isElectronApp(qint64 processIdentifier);

  // One of an element's text reads: &AccessibleElement::text or &AccessibleElement::selectedText.
  using TextRead = AccessibilityError (AccessibleElement::*)(QString&);
  // The text the read gives; nothing when the read fails.
  static std::optional<QString> stringAttribute(AccessibleElement& element, TextRead read);

  // The paste path. Returns at once: the copy of the user's pasteboard, the keys and the restore
  // follow on the event loop. Pastes go out in their order, each once the one before has ended
  // (pasteEnd); a text for another window than the last paste's goes at once.
  void pasteText(const QString& text);
  // Whether a paste is under way (the pasteboard has not been given back yet).
  bool isPasting() const { return pasting_; }

  // The paste shortcut, Control+V (Control+Shift+V for a terminal), after releasing every held
  // modifier; then asks the window whether it responds. Takes about 60 ms, in which the event
  // loop runs. The paste's keys: where they went and when.
  QCoro::Task<> postCommandV();
  void releaseModifierKeys(SyntheticKeys& source);
  void restorePasteboard(Pasteboard& pasteboard, const std::vector<PasteboardItem>& items);

  // The WM_CLASS classes and executable names of applications built on Electron or CEF.
  static const QStringList& electronApplications();
  // The WM_CLASS classes of terminal emulators, which paste on Control+Shift+V.
  static const QStringList& terminalApplications();
  static bool isTerminal(const RunningApplication& application);
  // The WM_CLASS classes of terminal emulators that paste the clipboard on no key at all (their
  // Control+Shift+V and Control+V are keys for the program running in them).
  static const QStringList& terminalsWithoutPasteKey();

 private:
  struct FieldView;

  // One paste, from its keys to the pasteboard changing again.
  struct Paste {
    enum class State {
      keysSent,     // the text is on the pasteboard and the keys went out: its read is awaited
      read,         // its application read it: awaited until that application has gone quiet
      quiet,        // read, and nothing more asked: the pasteboard may change
      readNothing,  // its application took its keys (it answered the ask) and did not read
      noWindow,     // the keys went to no window: nobody can read the text
      passed,       // the focus went on to another window, which has a text waiting
      unread,       // not read in time, and whether it will be cannot be told: the text stays
      unanswered,   // not read in time, and its window has not answered the ask (stopped or
                    // busy): the text stays, and later texts for that window wait behind it
      heldTooLong,  // unanswered past unreadHoldBound: the texts behind it are not delivered
    };
    State state = State::keysSent;
    // The application the keys went to (Pasteboard::noWindow: none; nothing: not known).
    std::optional<quint64> reader;
    std::chrono::steady_clock::time_point keysAt;
    // Its window took the ask sent just after the keys.
    bool asked = false;
    // Built on Chromium: its page's read (the second) is the paste's.
    bool pageReads = false;
    // When the read that counts came.
    std::chrono::steady_clock::time_point readAt;
  };

  // Types the texts given to inject one after the other.
  QCoro::Task<> typeWaitingTexts();
  // Pastes the waiting texts one after the other, between a copy of the user's pasteboard and
  // its restore.
  QCoro::Task<> pasteWaitingTexts();
  // The user's pasteboard contents: those kept from before a text of ours that is still on the
  // pasteboard, else a copy of what it holds.
  QCoro::Task<std::vector<PasteboardItem>> usersContents();
  // Follows the paste from its keys to its end: quiet, readNothing, noWindow, passed, unread,
  // or, for a window that has not answered, after holding later texts for it, whatever ended
  // that hold (heldTooLong at the bound). Writes the end's log line.
  QCoro::Task<Paste::State> pasteEnd(Paste& paste);
  // Whether a paste that ended so is over for its window: read, or never to be read by it.
  static bool hasEnded(Paste::State state);
  // The keysSent state: waits for the read.
  QCoro::Task<Paste::State> awaitRead(Paste& paste);
  // The read state: waits until the application has gone quiet.
  QCoro::Task<> awaitQuiet(Paste& paste);
  // The unanswered state: waits while the window keeps the focus for its late read, its answer,
  // or the bound.
  QCoro::Task<Paste::State> holdForLateRead(Paste& paste);
  // The requests by the paste's application since its keys, in their order.
  std::vector<PasteboardRead> requestsOf(const Paste& paste) const;
  // How many of those read the text.
  size_t readsOf(const Paste& paste) const;
  // Whether the read that counts has come: the application's, or its page's (the second).
  bool isRead(const Paste& paste) const;
  // Whether the focus has gone from the paste's window to another, for which a text waits.
  bool focusPassedOn(const Paste& paste);

  std::deque<QString> typingTexts_;
  bool typing_ = false;
  // A text given to pasteText, and the application whose window had the focus then.
  struct WaitingText {
    QString text;
    std::optional<quint64> window;
  };
  std::deque<WaitingText> waitingTexts_;
  bool pasting_ = false;
  // The last paste (its keys as postCommandV sent them).
  Paste paste_;
  // The user's pasteboard contents, taken before a text of ours that was left on the pasteboard:
  // what a later paste puts back while that text is still there.
  std::optional<std::vector<PasteboardItem>> keptContents_;
};

}  // namespace tolvane
