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
  // The longest the copy of the user's pasteboard may take: formats that come later are left out.
  static constexpr std::chrono::milliseconds snapshotBound{1000};
  // The pasteboard changes again (back to the user's contents, or to the next text) once the
  // application the keys went to has read the pasted text, never earlier than restoreDelay after
  // the paste keys: it may ask for the text more than once, and a browser reads it as its window
  // takes the keys while its page pastes only when it gets to them, on a busy machine more than a
  // second later. Such an application (built on Chromium) reads the text twice for one paste,
  // its window at the keys and its page when it pastes: there the pasteboard waits for the second
  // read, for at most restoreBound after the keys. When an application has not read the text at
  // all restoreBound after the keys, the text stays on the pasteboard for the person to paste,
  // and the user's contents are not put back: an application that reads late must not get them.
  static constexpr std::chrono::milliseconds restoreDelay{2000};
  static constexpr std::chrono::milliseconds restoreBound{5000};
  // A text left unread on the pasteboard keeps it while the application it was pasted into has
  // the focus and has not yet taken its paste keys (it is stopped or busy): a late read must get
  // that text. The next text waits behind it at most this long; it is not delivered when the wait
  // ends unread or the focus leaves that application. An application that answers an ask sent
  // after its paste keys has taken them: restoreBound after its answer, a text it has not read is
  // one it will not read, and nothing waits behind it any longer.
  static constexpr std::chrono::milliseconds unreadHoldBound{15000};

  // The letter of the paste shortcut, sent as the key that types it in the current layout.
  static constexpr char32_t pasteCharacter = U'v';

  static TextInjector& shared();

  TextInjector();

  // Types the text without its control characters other than line feed and tab, its line and
  // paragraph separators as line feeds (typableText): inserts it through the accessibility
  // service, or pastes it when that did not work. Does nothing when no character is left. When a
  // window of our own has the focus and its focused widget takes no text, the text is not
  // delivered (and logged so at once).
  void inject(const QString& text);

  // True when the focused element took the text (and showed it, where that can be checked).
  // Reads only the field's length, its selection and the text close around it. In a window of
  // our own, the focused widget takes the text directly (insertIntoOwnWindow).
  bool insertViaAccessibility(const QString& text);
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
  // follow on the event loop. While the text of an earlier paste has not been read by the
  // application it was pasted into, this text waits (until that paste's restore bound, and past
  // it as unreadHoldBound says) and the pastes go out in their order.
  void pasteText(const QString& text);
  // Whether a paste is under way (its restore has not run yet).
  bool isPasting() const { return pasting_; }

  // The paste shortcut, Control+V (Control+Shift+V for a terminal), after releasing every held
  // modifier. Takes about 60 ms, in which the event loop runs.
  QCoro::Task<> postCommandV();
  void releaseModifierKeys(SyntheticKeys& source);
  void restorePasteboard(Pasteboard& pasteboard, const std::vector<PasteboardItem>& items);

  // The WM_CLASS classes and executable names of applications built on Electron or CEF.
  static const QStringList& electronApplications();
  // The WM_CLASS classes of terminal emulators, which paste on Control+Shift+V.
  static const QStringList& terminalApplications();
  static bool isTerminal(const RunningApplication& application);

 private:
  struct FieldView;

  // Pastes the waiting texts one after the other, between a copy of the user's pasteboard and
  // its restore.
  QCoro::Task<> pasteWaitingTexts();
  // Whether the application the last paste keys went to read the text on the pasteboard after
  // them, before the deadline. When that application could not be told, no read counts; when the
  // keys went to no window, none is waited for.
  QCoro::Task<bool> pastedTextRead(std::chrono::steady_clock::time_point deadline);
  // Whether the text on the pasteboard was read after the last paste keys by that reader, or by
  // anyone when no reader is given; how many times.
  bool readAfterPasteKeys(std::optional<quint64> reader) const;
  size_t readsAfterPasteKeys(std::optional<quint64> reader) const;
  // Waits, after the application the keys went to read the text, until the pasteboard may change
  // again (restoreDelay, or the page's read as restoreDelay says).
  QCoro::Task<> restoreDelayAfterRead(std::chrono::steady_clock::time_point pressedAt);
  // How the wait for the unread text of the last paste ended.
  enum class UnreadEnd {
    read,         // its application read it
    readNothing,  // its application took its paste keys and did not read it
    focusLeft,    // the focus left that application, or its window went
    bound,        // unreadHoldBound passed
  };
  // Waits, while its application keeps the focus, until that application reads the unread text
  // of the last paste. The paste is given up on (pasteUnread_ false) unless the bound passed.
  QCoro::Task<UnreadEnd> unreadPasteRead();

  std::deque<QString> waitingTexts_;
  bool pasting_ = false;
  // When the last V press was sent, and the reader of the application that had the focus then.
  std::chrono::steady_clock::time_point pasteKeyAt_;
  std::optional<quint64> pasteKeyReader_;
  // Whether that application was asked to answer just after the V press.
  bool pasteKeyAsked_ = false;
  // Whether that application is built on Chromium: its window and its page each read the text.
  bool pasteKeyReadTwice_ = false;
  // The text of the last paste is on the pasteboard, not read by that application in time.
  bool pasteUnread_ = false;
  // The user's pasteboard contents, taken before a text of ours that was left on the pasteboard:
  // what a later paste puts back while that text is still there.
  std::optional<std::vector<PasteboardItem>> keptContents_;
};

}  // namespace tolvane
