#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "dictation/borrowed_clipboard.h"
#include "platform/accessibility.h"
#include "platform/pasteboard.h"
#include "platform/synthetic_keys.h"
#include "platform/workspace.h"

namespace tolvane {

// Types a finished dictation into the application that has the keyboard focus: through the
// accessibility service when the focused element takes it (and shows it afterwards), else by
// pasting it with the paste shortcut, the user's clipboard borrowed meanwhile (BorrowedClipboard).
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
  // The copy of the user's pasteboard (BorrowedClipboard's bounds).
  static constexpr std::chrono::milliseconds snapshotIdle = BorrowedClipboard::snapshotIdle;
  static constexpr std::chrono::milliseconds snapshotBound = BorrowedClipboard::snapshotBound;
  // A paste's read: the application the keys went to reads the text within readBound of the keys.
  // It may ask again (for the list of formats, for another format), and a browser drops a paste
  // whose clipboard changed meanwhile: the pasteboard changes again (back to the user's contents,
  // or to the next text) once that application is through with its keys and has asked nothing for
  // quietMargin, and never earlier than restoreDelay after the keys. Through with its keys: it
  // answered an ask sent after its read (an application may read as it takes in the keys and paste
  // later); for one built on a browser engine, whose engine reads as its window takes the keys and
  // whose page reads when it pastes: its page read too, or no page of it is at work any more.
  static constexpr std::chrono::milliseconds restoreDelay{2000};
  static constexpr std::chrono::milliseconds quietMargin{1000};
  static constexpr std::chrono::milliseconds readBound{5000};
  // An application that answered the ask sent after its keys has taken them in, and handles them
  // soon after (its toolkit may answer before it gets to them): one that has not read this long
  // after its answer reads nothing (a button).
  static constexpr std::chrono::milliseconds answeredReadBound{5000};
  // An application that never stops asking is not waited for longer than this after its read.
  static constexpr std::chrono::milliseconds quietBound{5000};
  // A text not read within readBound stays on the pasteboard (an application that reads late gets
  // it, not the user's earlier contents). While its application may still take its keys (its
  // window was asked just after the keys and has not answered: it is stopped or busy; or a page of
  // it is stopped or at work) and keeps the focus, later texts for that window wait behind it, at
  // most this much longer, and are not delivered when the wait ends unread. An application that
  // cannot be asked holds nothing back.
  static constexpr std::chrono::milliseconds unreadHoldBound{15000};
  // A process running this long without a pause is at work (a page busy in a script, say), not
  // handling a key or a timer.
  static constexpr std::chrono::milliseconds workSpan{200};
  // The engine drops the keys that a page stopped or at work has not taken within a few seconds
  // (about 5 s; once after 2.5 s of work, on a busy machine). A page that read nothing is said to
  // have perhaps missed its text only when it was stopped or at work this long without a pause:
  // shorter work after the keys is that of the browser's own field, or of a page loading.
  static constexpr std::chrono::milliseconds keysDroppedWork{2000};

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
  // Whether a folder's entries are those of a browser engine beside its executable: an entry
  // named after Electron, CEF or Chromium, or the engine's own data (its ICU data beside its
  // resource packs or its script engine's snapshot), as every application built on it ships.
  static bool holdsBrowserEngine(const QStringList& entries);

 private:
  struct FieldView;
  // How a field looks after a set: the text stands before the caret (shown), the field changed
  // otherwise, it is as it was, or it cannot be read (its application has not answered).
  enum class InsertionOutcome { shown, changed, unchanged, unreadable };
  // After the selected text was refused: the field's whole value set to the text, where the field
  // is empty (or its text cannot be read). True when it took it.
  bool setWholeValue(AccessibleElement& field, const std::optional<FieldView>& before,
                     const QString& text, AccessibilityError selectedError);
  // Reads the field after a set until it shows the text or changed, three reads apart
  // insertionCheckInterval, or for up to insertionCheckBound while its application does not answer
  // (the set unanswered, or the field unreadable); the event loop runs meanwhile.
  QCoro::Task<InsertionOutcome> insertionOutcome(AccessibleElement& field, const FieldView& before,
                                                 const QString& text, bool unanswered);

  // Whether processes may still be handling what they were sent: one of them is stopped, or was
  // at work (running or ready to run for most of workSpan, as a script that keeps a page busy).
  // Each look tells what the process did since the look a workSpan before.
  class ActivityWatch {
   public:
    ActivityWatch() = default;
    explicit ActivityWatch(std::vector<qint64> processes);
    // Looks at them now.
    bool busy(std::chrono::steady_clock::time_point now);
    // Looks at them now: busy, or, once seen busy, not yet idle for `span` at every look since (a
    // process that just went on has yet to get to what it was sent while it was stopped).
    bool busyWithin(std::chrono::steady_clock::time_point now, std::chrono::milliseconds span);
    // The longest time they were seen busy without a pause.
    std::chrono::milliseconds longestBusy() const { return longestBusy_; }

   private:
    struct Look {
      std::chrono::steady_clock::time_point at;
      std::optional<std::chrono::nanoseconds> runnable;
    };
    std::vector<qint64> processes_;
    std::vector<std::optional<Look>> marks_;
    std::vector<bool> atWork_;
    bool everBusy_ = false;
    std::optional<std::chrono::steady_clock::time_point> idleSince_;
    std::optional<std::chrono::steady_clock::time_point> busySince_;
    std::chrono::milliseconds longestBusy_{0};
  };

  // One paste, from its keys to the pasteboard changing again.
  struct Paste {
    // How a paste's wait ended.
    enum class End {
      quiet,        // read, and its application is through with its keys: the pasteboard may
                    // change
      readNothing,  // its application took its keys (it answered the ask) and did not read
      noWindow,     // the keys went to no window: nobody can read the text
      pageUnread,   // a browser engine read at the keys, and its pages went quiet without reading
      passed,       // the focus went on to another window, which has a text waiting
      unread,       // not read in time, and whether it will be cannot be told: the text stays
      heldTooLong,  // its application may still take its keys past unreadHoldBound: the text
                    // stays, and the texts behind it are not delivered
    };
    // The application the keys went to (Pasteboard::noWindow: none; nothing: not known), and its
    // process (0: none).
    std::optional<quint64> reader;
    qint64 processIdentifier = 0;
    std::chrono::steady_clock::time_point keysAt;
    // Its window took the ask sent just after the keys.
    bool asked = false;
    // Its first read, and whether a browser engine made it (its page's read is the second).
    std::optional<std::chrono::steady_clock::time_point> readAt;
    bool engineRead = false;
    // Its window took the ask sent when the read came (it has answered once the answer came).
    bool askedAfterRead = false;
    // Where a browser engine read: the application's process and its pages.
    ActivityWatch pages;
    // When its wait ended.
    std::chrono::steady_clock::time_point endedAt;
  };

  // Types the texts given to inject one after the other.
  QCoro::Task<> typeWaitingTexts();
  // Pastes the waiting texts one after the other, the user's pasteboard borrowed meanwhile.
  QCoro::Task<> pasteWaitingTexts();
  // Follows the paste from its keys to the end of its wait, and says how it ended where that is
  // known (whereas a text that stays is said by pasteWaitingTexts).
  QCoro::Task<Paste::End> pasteEnd(Paste& paste);
  // How the paste stands now, as pasteEnd looks at it every few milliseconds: its end, or nothing
  // while it goes on.
  std::optional<Paste::End> progress(Paste& paste, std::chrono::steady_clock::time_point now);
  // While its application may still take its keys (the window stopped or busy): the text waits
  // for it while that window keeps the focus, up to unreadHoldBound after readBound.
  std::optional<Paste::End> held(const Paste& paste, std::chrono::steady_clock::time_point now);
  // Whether a paste that ended so is over for its window: read, or never to be read by it.
  static bool hasEnded(Paste::End end);
  // The requests by the paste's application since its keys (or since `since`), in their order.
  std::vector<PasteboardRead> requestsOf(
      const Paste& paste,
      std::optional<std::chrono::steady_clock::time_point> since = std::nullopt) const;
  // Whether the read that counts has come: the application's first, or its page's (the second
  // read, where a browser engine made the first).
  bool isRead(const Paste& paste) const;
  // Whether the application has asked nothing for `margin` since its last request.
  bool isQuiet(const Paste& paste, std::chrono::steady_clock::time_point now,
               std::chrono::milliseconds margin = quietMargin) const;
  // The paste's application's process and its page processes.
  static std::vector<qint64> applicationProcesses(const Paste& paste);
  // Whether the focus has gone from the paste's window to another, for which a text waits.
  bool focusPassedOn(const Paste& paste);

  // A text of ours left on the pasteboard unread: said so, and watched for its late read, which
  // gives the user's contents back once its application is through.
  void leaveOnPasteboard(const Paste& paste, const QString& text);
  QCoro::Task<> awaitLateRead(quint64 generation);
  // After a paste of another text that ended: a text left before whose application may still take
  // its keys goes back on the pasteboard for them, else the user's contents come back.
  QCoro::Task<> afterLastPaste();
  // The text left is no longer on the pasteboard, or no longer watched: the user's contents are
  // given back (let go where someone copied meanwhile).
  void endLeft();
  // After a dictation that put nothing on the pasteboard (inserted, refused, not pasted): the
  // user's contents come back, unless a text left there may still be read by a stopped or busy
  // application (then once it has read it or can no more).
  void dictationDone();
  // A text known not to be delivered: nobody read it, and nobody will.
  static void reportNotRead();
  // Texts dictated while the text before them was not read, not delivered.
  static void reportHeldBack(size_t count);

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
  // The user's pasteboard contents while texts of ours are on it.
  BorrowedClipboard clipboard_;
  // The text left on the pasteboard unread, its paste, and its application and pages, watched:
  // stopped or at work, they may still take its keys. Watched while its generation is the last;
  // `giveBackOwed`: a dictation since has asked for the user's contents back.
  struct LeftText {
    QString text;
    Paste paste;
    ActivityWatch activity;
  };
  std::optional<LeftText> left_;
  // Whether the application of a text left has read the pasteboard since (its late read, or,
  // where another text was on it meanwhile, that text).
  bool isReadLate(const LeftText& left) const;
  // Whether it may still get to the keys of the text left for it: not read since, and stopped or
  // at work, or gone on from that less than readBound ago.
  bool mayStillRead(LeftText& left);
  quint64 leftGeneration_ = 0;
  bool giveBackOwed_ = false;
};

}  // namespace tolvane
