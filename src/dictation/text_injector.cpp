#include "dictation/text_injector.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

#include "platform/keyboard_state.h"
#include "platform/log.h"
#include "platform/modifier_flags.h"
#include "platform/text.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

void logLine(const QString& line) {
  Log::write(QStringLiteral("[TextInjector] ") + line);
}

QString code(AccessibilityError error) {
  return QString::number(static_cast<int>(error));
}

// The answer of a read (a call that fills in its argument); nothing when the read fails.
template <class T, class Read>
std::optional<T> answerOf(Read read) {
  T answer{};
  if (read(answer) != AccessibilityError::success) return std::nullopt;
  return answer;
}

std::optional<qint64> characterCount(AccessibleElement& element) {
  return answerOf<qint64>([&](qint64& count) { return element.characterCount(count); });
}

std::optional<AccessibleRange> selectedRange(AccessibleElement& element) {
  return answerOf<AccessibleRange>(
      [&](AccessibleRange& range) { return element.selectedRange(range); });
}

std::optional<QString> textInRange(AccessibleElement& element, AccessibleRange range) {
  return answerOf<QString>([&](QString& text) { return element.textInRange(range, text); });
}

// Toolkits keep a typed line feed as a line or paragraph separator, or give those back as line
// feeds: compared alike.
QString withLineFeeds(QString text) {
  text.replace(QChar::LineSeparator, u'\n');
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

}  // namespace

// What is read of a focused field to check an insertion: its length, the selection and the text
// close around it, never the whole text, so that a long document costs what a short one does.
// Offsets are the element's own (UTF-16 code units or characters): a reach of the text's length
// in UTF-16 code units covers the text in either.
struct TextInjector::FieldView {
  using Outcome = InsertionOutcome;

  qint64 count = 0;
  AccessibleRange near;
  QString nearText;

  static std::optional<FieldView> around(AccessibleElement& field, const QString& text) {
    FieldView view;
    const auto count = characterCount(field);
    const auto selection = selectedRange(field);
    if (!count || !selection || *count < 0) return std::nullopt;
    view.count = *count;
    const qint64 reach = text.size() + 1;
    const qint64 start = std::clamp<qint64>(selection->location - reach, 0, view.count);
    const qint64 end = std::clamp<qint64>(
        selection->location + std::min(selection->length, reach) + reach, start, view.count);
    view.near = {start, end - start};
    const auto nearText = textInRange(field, view.near);
    if (!nearText) return std::nullopt;
    view.nearText = *nearText;
    return view;
  }

  // After a set: the field is as it was (unchanged), or the text stands just before the caret
  // (shown), or the field changed otherwise; unreadable when its reads fail (its application
  // has not answered them).
  Outcome insertionOutcome(AccessibleElement& field, const QString& text) const {
    const auto countNow = characterCount(field);
    const auto selectionNow = selectedRange(field);
    if (!countNow || !selectionNow) return Outcome::unreadable;
    if (*countNow == count) {
      const auto nearNow = textInRange(field, near);
      if (!nearNow) return Outcome::unreadable;
      if (*nearNow == nearText) return Outcome::unchanged;
    }
    const qint64 caret =
        std::clamp<qint64>(selectionNow->location + selectionNow->length, 0, *countNow);
    const qint64 from = std::max<qint64>(0, caret - text.size());
    const auto beforeCaret = textInRange(field, {from, caret - from});
    if (beforeCaret && withLineFeeds(*beforeCaret).endsWith(withLineFeeds(text))) {
      return Outcome::shown;
    }
    return Outcome::changed;
  }
};

TextInjector::TextInjector() = default;

TextInjector& TextInjector::shared() {
  static TextInjector* injector = new TextInjector;
  return *injector;
}

const QStringList& TextInjector::electronApplications() {
  // Each application under the WM_CLASS class of its window and the name of its executable.
  // Without a Linux build of their own, and so not listed: the desktop clients of Notion and
  // Figma, and the widespread desktop chat-assistant clients.
  static const QStringList names = {
      QStringLiteral("Typora"),
      QStringLiteral("typora"),
      QStringLiteral("Code"),
      QStringLiteral("code"),  // Visual Studio Code
      QStringLiteral("Slack"),
      QStringLiteral("slack"),
      QStringLiteral("discord"),
      QStringLiteral("Discord"),
      QStringLiteral("Spotify"),
      QStringLiteral("spotify"),
      QStringLiteral("GitHub Desktop"),
      QStringLiteral("github-desktop"),  // the community build
      QStringLiteral("obs"),             // OBS Studio
      QStringLiteral("obsidian"),
  };
  return names;
}

const QStringList& TextInjector::terminalApplications() {
  // Terminals that paste the clipboard on Control+Shift+V (compared in lower case). XTerm and
  // rxvt are not among them: they paste on Shift+Insert.
  static const QStringList classes = {
      QStringLiteral("lxterminal"),
      QStringLiteral("gnome-terminal"),
      QStringLiteral("gnome-terminal-server"),
      QStringLiteral("konsole"),
      QStringLiteral("xfce4-terminal"),
      QStringLiteral("mate-terminal"),
      QStringLiteral("terminator"),
      QStringLiteral("tilix"),
      QStringLiteral("qterminal"),
      QStringLiteral("kitty"),
      QStringLiteral("alacritty"),
      QStringLiteral("org.wezfurlong.wezterm"),
      QStringLiteral("sakura"),
      QStringLiteral("guake"),
      QStringLiteral("tilda"),
      QStringLiteral("terminology"),
      QStringLiteral("kgx"),
      QStringLiteral("org.gnome.console"),
      QStringLiteral("roxterm"),
      QStringLiteral("deepin-terminal"),
      QStringLiteral("io.elementary.terminal"),
      QStringLiteral("cool-retro-term"),
  };
  return classes;
}

const QStringList& TextInjector::terminalsWithoutPasteKey() {
  // XTerm and rxvt paste the primary selection on Shift+Insert, never the clipboard.
  static const QStringList classes = {
      QStringLiteral("xterm"),
      QStringLiteral("uxterm"),
      QStringLiteral("rxvt"),
      QStringLiteral("urxvt"),
  };
  return classes;
}

bool TextInjector::isTerminal(const RunningApplication& application) {
  return !application.windowClass.isEmpty() &&
         terminalApplications().contains(application.windowClass.toLower());
}

void TextInjector::inject(const QString& text) {
  const QString typable = typableText(text);
  if (typable.isEmpty()) return;
  typingTexts_.push_back(typable);
  // A text whose insertion is still being checked goes first.
  if (!typing_) typeWaitingTexts();
}

QCoro::Task<> TextInjector::typeWaitingTexts() {
  typing_ = true;
  const QPointer<TextInjector> self(this);
  while (!typingTexts_.empty()) {
    const QString text = typingTexts_.front();
    typingTexts_.pop_front();
    const bool inserted = co_await insertViaAccessibility(text);
    if (!self) co_return;
    if (inserted) {
      dictationDone();
      continue;
    }
    // A key press into a window of our own that takes no text would go nowhere.
    const auto application = Workspace::shared().frontmostApplication();
    if (application && application->processIdentifier == QCoreApplication::applicationPid()) {
      logLine(
          QStringLiteral("⚠️ 焦点在本程序不接受文字的控件上，未能送达"));
      dictationDone();
      continue;
    }
    pasteText(text);
  }
  typing_ = false;
}

std::optional<QString> TextInjector::stringAttribute(AccessibleElement& element, TextRead read) {
  return answerOf<QString>([&](QString& text) { return (element.*read)(text); });
}

QCoro::Task<bool> TextInjector::insertViaAccessibility(const QString& text) {
  const QPointer<TextInjector> self(this);
  const auto application = Workspace::shared().frontmostApplication();
  if (!application) co_return false;
  // Our own windows are not asked over the accessibility bus: its answers would need the event
  // loop this call holds.
  if (application->processIdentifier == QCoreApplication::applicationPid()) {
    co_return insertIntoOwnWindow(text);
  }

  if (isElectronApp(application->processIdentifier)) {
    logLine(QStringLiteral("检测到 Electron/CEF 应用，跳过 AX 直接走粘贴"));
    co_return false;
  }

  const AccessibleElementRef applicationElement =
      Accessibility::shared().applicationElement(application->processIdentifier);
  AccessibleElementRef focusedElement;
  AccessibilityError focusError = AccessibilityError::invalidElement;
  if (applicationElement) focusError = applicationElement->focusedElement(focusedElement);
  if (focusError != AccessibilityError::success || !focusedElement) {
    logLine(QStringLiteral("AX: 无法获取聚焦元素 (%1)").arg(code(focusError)));
    co_return false;
  }
  AccessibleElement& focused = *focusedElement;

  // An element that cannot take text at all (a terminal, a label) is told apart before anything
  // of its text is read.
  bool settable = true;
  if (focused.isTextSettable(settable) != AccessibilityError::success) {
    settable = true;  // not known: the set itself tells
  }
  AccessibilityError selectedError = AccessibilityError::unsupported;
  std::optional<FieldView> before;
  if (settable) {
    before = FieldView::around(focused, text);
    selectedError = focused.setSelectedText(text);
  }

  // A set its application did not answer in time may still take effect: the field is read
  // again before anything else is done with the text.
  const bool unanswered = selectedError == AccessibilityError::cannotComplete && before;
  if (selectedError != AccessibilityError::success && !unanswered) {
    co_return setWholeValue(focused, before, text, selectedError);
  }

  if (!before) {
    logLine(QStringLiteral("AX 插入成功（setSelectedText，无法验证）"));
    co_return true;
  }
  const FieldView::Outcome outcome = co_await insertionOutcome(focused, *before, text, unanswered);
  if (!self) co_return true;
  switch (outcome) {
    case FieldView::Outcome::shown:
      logLine(QStringLiteral("AX 插入成功且已验证（setSelectedText）"));
      co_return true;
    case FieldView::Outcome::changed:
      // The application took the text in a form of its own (shortened, its line breaks, its
      // quotes): pasting it as well would type it twice.
      logLine(QStringLiteral("AX 插入后字段已变化，但内容与插入的文字不完全一致，不再粘贴"));
      co_return true;
    case FieldView::Outcome::unreadable:
      // Its application does not answer: the insertion may yet take effect, and a paste as well
      // would type the text twice.
      logLine(QStringLiteral(
          "⚠️ AX 插入后字段无法读取，无法确认是否送达，不再粘贴"));
      co_return true;
    case FieldView::Outcome::unchanged:
      break;
  }
  if (unanswered) {
    logLine(QStringLiteral("AX 注入失败 (selected=%1)，字段未变化，降级到粘贴")
                .arg(code(selectedError)));
  } else {
    logLine(QStringLiteral("AX 返回成功但文本未变化，降级到粘贴"));
  }
  co_return false;
}

bool TextInjector::setWholeValue(AccessibleElement& field, const std::optional<FieldView>& before,
                                 const QString& text, AccessibilityError selectedError) {
  // Setting the whole value would replace what the user has already written: only an empty field
  // (or one whose text cannot be read) is filled that way; any other goes to the paste.
  const std::optional<qint64> count =
      before ? std::optional<qint64>(before->count) : characterCount(field);
  if (count && *count > 0) {
    logLine(QStringLiteral("AX 注入失败 (selected=%1)，字段已有内容，不整体替换，降级到粘贴")
                .arg(code(selectedError)));
    return false;
  }
  const AccessibilityError valueError = field.setText(text);
  if (valueError == AccessibilityError::success) {
    logLine(QStringLiteral("AX 插入成功（setValue）"));
    return true;
  }
  logLine(QStringLiteral("AX 注入失败 (selected=%1, value=%2)，降级到粘贴")
              .arg(code(selectedError), code(valueError)));
  return false;
}

QCoro::Task<TextInjector::InsertionOutcome> TextInjector::insertionOutcome(AccessibleElement& field,
                                                                           const FieldView& before,
                                                                           const QString& text,
                                                                           bool unanswered) {
  // The field may show the text only once its application gets to it: it is read again, for a
  // while, before it counts as unchanged (longer while its application does not answer). Only a
  // field seen unchanged gets the paste.
  const QPointer<TextInjector> self(this);
  const auto askedAt = std::chrono::steady_clock::now();
  auto outcome = before.insertionOutcome(field, text);
  for (;;) {
    const bool late = unanswered || outcome == FieldView::Outcome::unreadable;
    if (outcome != FieldView::Outcome::unchanged && outcome != FieldView::Outcome::unreadable) {
      co_return outcome;
    }
    if (std::chrono::steady_clock::now() >=
        askedAt + (late ? insertionCheckBound : insertionCheckInterval * 3)) {
      co_return outcome;
    }
    co_await QCoro::sleepFor(insertionCheckInterval);
    // Gone meanwhile: the field is not read again.
    if (!self) co_return FieldView::Outcome::unreadable;
    outcome = before.insertionOutcome(field, text);
  }
}

bool TextInjector::insertIntoOwnWindow(const QString& text) {
  // The focused widget of our own takes text when it accepts the input method's text and is not
  // read-only; it then gets the text as an input method commits it (replacing the selection).
  QObject* focus = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                       ? QGuiApplication::focusObject()
                       : nullptr;
  if (!focus) return false;
  QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImReadOnly);
  QCoreApplication::sendEvent(focus, &query);
  if (!query.value(Qt::ImEnabled).toBool() || query.value(Qt::ImReadOnly).toBool()) return false;
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QCoreApplication::sendEvent(focus, &commit);
  logLine(QStringLiteral("焦点在本程序的输入框，文字已直接插入"));
  return true;
}

bool TextInjector::isElectronApp(qint64 processIdentifier) {
  const auto application = Workspace::shared().runningApplication(processIdentifier);
  if (!application) return false;
  if (application->browserEngine) return true;
  const QStringList& names = electronApplications();
  if (names.contains(application->windowClass) ||
      (!application->executableName.isEmpty() && names.contains(application->executableName))) {
    return true;
  }
  if (!application->executableFolder) return false;

  // Electron, CEF and Chromium applications ship their engine beside their executable.
  const QDir folder(*application->executableFolder);
  if (!folder.exists() || !folder.isReadable()) return false;
  return holdsBrowserEngine(folder.entryList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted));
}

bool TextInjector::holdsBrowserEngine(const QStringList& entries) {
  bool icuData = false;
  bool engineData = false;
  for (const QString& entry : entries) {
    const QString name = entry.toLower();
    if (name.contains(QLatin1String("electron")) || name.contains(QLatin1String("cef")) ||
        name.contains(QLatin1String("chromium"))) {
      return true;
    }
    icuData = icuData || name == QLatin1String("icudtl.dat");
    engineData = engineData || name.endsWith(QLatin1String(".pak")) ||
                 name == QLatin1String("v8_context_snapshot.bin") ||
                 name == QLatin1String("snapshot_blob.bin");
  }
  return icuData && engineData;
}

void TextInjector::pasteText(const QString& text) {
  waitingTexts_.push_back({text, Pasteboard::shared().focusedReader()});
  // A paste under way takes this text after its own.
  if (!pasting_) pasteWaitingTexts();
}

bool TextInjector::hasEnded(Paste::End end) {
  using End = Paste::End;
  return end == End::quiet || end == End::readNothing || end == End::noWindow ||
         end == End::pageUnread;
}

void TextInjector::reportNotRead() {
  logLine(QStringLiteral("⚠️ 粘贴的文字没有被任何应用读取，未能送达"));
}

void TextInjector::reportHeldBack(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    logLine(QStringLiteral(
        "⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达"));
  }
}

QCoro::Task<> TextInjector::pasteWaitingTexts() {
  using End = Paste::End;
  pasting_ = true;
  const QPointer<TextInjector> self(this);
  Pasteboard& pasteboard = Pasteboard::shared();

  // Whether a text of ours went on the pasteboard, and how the last one's wait ended.
  bool put = false;
  QString lastText;
  End end = End::quiet;
  while (!waitingTexts_.empty()) {
    const WaitingText waiting = waitingTexts_.front();
    waitingTexts_.pop_front();
    if (put && !hasEnded(end) && waiting.window == paste_.reader &&
        pasteboard.focusedReader() != waiting.window) {
      // Dictated into the window that has not read the text before it, which the person has left
      // since: it belongs there, not where the focus is now.
      reportHeldBack(1);
      continue;
    }
    if (!put && left_ && waiting.window == left_->paste.reader && mayStillRead(*left_)) {
      // Its window has yet to take the keys of the text left for it: put under those keys, this
      // text would be typed twice.
      reportHeldBack(1);
      continue;
    }
    const auto frontmost = Workspace::shared().frontmostApplication();
    if (frontmost && terminalsWithoutPasteKey().contains(frontmost->windowClass.toLower())) {
      // Its paste keys would reach the program running in it as keys of its own.
      logLine(
          QStringLiteral("⚠️ 该终端没有粘贴剪贴板的快捷键，文字未能送达"));
      continue;
    }
    if (put && !hasEnded(end) && !isRead(paste_)) {
      // The text before leaves the pasteboard unread: its window gets it no more.
      reportNotRead();
    }
    // A text left before leaves the pasteboard too (no longer watched meanwhile); the user's
    // contents stay borrowed.
    ++leftGeneration_;
    giveBackOwed_ = false;
    co_await clipboard_.put(waiting.text);
    lastText = waiting.text;
    if (!self) co_return;
    put = true;
    logLine(QStringLiteral("模拟粘贴注入文字"));
    co_await QCoro::sleepFor(keyStepDelay);
    if (!self) co_return;
    co_await postCommandV();
    if (!self) co_return;
    end = co_await pasteEnd(paste_);
    if (!self) co_return;
    SyntheticKeys::shared().releaseBoundKeys();
    if (end == End::heldTooLong) {
      // Put on the pasteboard, these texts would be what that paste's late read gets.
      reportHeldBack(waitingTexts_.size());
      waitingTexts_.clear();
    }
  }
  if (!put) {
    pasting_ = false;
    dictationDone();
  } else if (!pasteboard.holdsString()) {
    // Another application took the pasteboard: what it put there stays.
    left_.reset();
    clipboard_.giveBack();
    pasting_ = false;
  } else if (hasEnded(end)) {
    co_await afterLastPaste();
    if (!self) co_return;
    pasting_ = false;
  } else {
    // An application that has not read yet may still do so: it must get the dictation, not the
    // user's earlier contents, and the person can paste the text by hand.
    leaveOnPasteboard(paste_, lastText);
    pasting_ = false;
  }
}

QCoro::Task<> TextInjector::afterLastPaste() {
  if (left_ && mayStillRead(*left_)) {
    // Its application gets to its keys whenever it goes on, and pastes what the pasteboard holds
    // then: its own text, not another window's nor the user's contents. The user's contents come
    // back once it has read it, or can no more.
    const QPointer<TextInjector> self(this);
    co_await clipboard_.put(left_->text);
    if (!self) co_return;
    awaitLateRead(++leftGeneration_);
    giveBackOwed_ = true;
    co_return;
  }
  left_.reset();
  clipboard_.giveBack();
}

QCoro::Task<TextInjector::Paste::End> TextInjector::pasteEnd(Paste& paste) {
  using End = Paste::End;
  // The application asks for the pasteboard some time after the keys (on X11 it asks the owner,
  // and the event loop answers): looked at on a short timer.
  const QPointer<TextInjector> self(this);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (const auto end = progress(paste, now)) {
      paste.endedAt = now;
      if (*end == End::readNothing || *end == End::noWindow) {
        reportNotRead();
      } else if (*end == End::pageUnread) {
        logLine(QStringLiteral("⚠️ 页面没有读取粘贴的文字，可能未能送达"));
      }
      co_return *end;
    }
    co_await QCoro::sleepFor(10ms);
    if (!self) co_return End::quiet;
  }
}

std::optional<TextInjector::Paste::End> TextInjector::progress(
    Paste& paste, std::chrono::steady_clock::time_point now) {
  using End = Paste::End;
  if (paste.reader == Pasteboard::noWindow) return End::noWindow;
  Workspace& workspace = Workspace::shared();
  // The first read: reads before the keys, and reads by other applications (clipboard watchers
  // read every new text), are not the paste.
  if (!paste.readAt) {
    for (const PasteboardRead& read : requestsOf(paste)) {
      if (!read.text) continue;
      paste.readAt = read.at;
      paste.engineRead = read.browserEngine;
      if (paste.engineRead) {
        paste.pages = ActivityWatch(applicationProcesses(paste));
      } else if (paste.asked) {
        // Through with its keys once it answers an ask sent after its read.
        const auto answered = workspace.keyWindowAnswer();
        if (!answered || *answered < read.at) paste.askedAfterRead = workspace.askKeyWindow();
      }
      break;
    }
  }
  const bool passed = focusPassedOn(paste);

  if (!paste.readAt) {
    if (passed) return End::passed;
    if (now < paste.keysAt + readBound) return std::nullopt;
    if (!paste.reader || !paste.asked) return End::unread;
    // An application that answered has taken in its keys: it handles them soon after.
    if (const auto answered = workspace.keyWindowAnswer()) {
      if (now >= *answered + answeredReadBound) return End::readNothing;
      return std::nullopt;
    }
    return held(paste, now);
  }

  if (paste.engineRead && !isRead(paste)) {
    // Only the engine has read, at the keys: a page that got them asks what the pasteboard offers
    // as it handles them, and reads when it pastes. The engine hands them on, and serves the
    // page's requests, from the application's own process.
    if (paste.pages.busy(now)) {
      if (passed) return End::passed;
      return now < paste.keysAt + readBound ? std::nullopt : held(paste, now);
    }
    if (!isQuiet(paste, now, restoreDelay) || (!passed && now < paste.keysAt + restoreDelay)) {
      return std::nullopt;
    }
    // Nothing at work, nothing asked for restoreDelay: the keys went to a field of the engine's own
    // (an address bar), or to a page that took them without pasting, or that dropped them.
    return paste.pages.longestBusy() >= keysDroppedWork ? End::pageUnread : End::quiet;
  }

  // Read: its application may still be at its keys until it answers the ask sent at its read.
  if (paste.askedAfterRead && !workspace.keyWindowAnswer()) {
    if (passed || now < paste.keysAt + readBound) return std::nullopt;
    return held(paste, now);
  }
  // Quiet a while after its last request, and after its answer: it pastes as it goes on, and its
  // request may be seen after the answer (they come over two connections).
  const auto answered = paste.askedAfterRead ? workspace.keyWindowAnswer() : std::nullopt;
  const bool quiet = isQuiet(paste, now) && (!answered || now >= *answered + quietMargin);
  if (!quiet && now < *paste.readAt + quietBound) return std::nullopt;
  // The next text for another window does not wait for this one's delay, only for its tail.
  if (!passed && now < paste.keysAt + restoreDelay) return std::nullopt;
  return End::quiet;
}

std::optional<TextInjector::Paste::End> TextInjector::held(
    const Paste& paste, std::chrono::steady_clock::time_point now) {
  using End = Paste::End;
  if (Pasteboard::shared().focusedReader() != paste.reader) {
    // The person went on elsewhere, or the window is gone: the text stays for its late read.
    return End::unread;
  }
  if (now >= paste.keysAt + readBound + unreadHoldBound) return End::heldTooLong;
  return std::nullopt;
}

void TextInjector::leaveOnPasteboard(const Paste& paste, const QString& text) {
  logLine(QStringLiteral(
      "⚠️ 文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复"));
  left_ = LeftText{text, paste, ActivityWatch(applicationProcesses(paste))};
  giveBackOwed_ = false;
  awaitLateRead(++leftGeneration_);
}

QCoro::Task<> TextInjector::awaitLateRead(quint64 generation) {
  const QPointer<TextInjector> self(this);
  std::optional<std::chrono::steady_clock::time_point> readLateAt;
  for (;;) {
    co_await QCoro::sleepFor(50ms);
    if (!self || generation != leftGeneration_) co_return;
    // A paste under way decides what becomes of the pasteboard.
    if (pasting_) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!Pasteboard::shared().holdsString()) {
      endLeft();
      co_return;
    }
    if (!readLateAt && isReadLate(*left_)) {
      readLateAt = now;
      logLine(QStringLiteral("留在剪贴板上的文字已被应用读取（迟于等待时限）"));
    }
    if (readLateAt) {
      // Its application may ask again as it pastes: the user's contents come back once it has
      // gone quiet.
      if (isQuiet(left_->paste, now) || now >= *readLateAt + quietBound) {
        endLeft();
        co_return;
      }
      continue;
    }
    // Looked at all along, so that a later dictation knows whether it is at work.
    const bool mayRead = left_->activity.busyWithin(now, readBound);
    if (giveBackOwed_ && !mayRead) {
      endLeft();
      co_return;
    }
  }
}

bool TextInjector::isReadLate(const LeftText& left) const {
  const std::vector<PasteboardRead> late = requestsOf(left.paste, left.paste.endedAt);
  return std::any_of(late.begin(), late.end(),
                     [](const PasteboardRead& read) { return read.text; });
}

bool TextInjector::mayStillRead(LeftText& left) {
  return !isReadLate(left) && left.activity.busyWithin(std::chrono::steady_clock::now(), readBound);
}

void TextInjector::endLeft() {
  left_.reset();
  ++leftGeneration_;
  giveBackOwed_ = false;
  clipboard_.giveBack();
}

void TextInjector::dictationDone() {
  // A paste under way gives the user's contents back itself, once it has ended.
  if (pasting_ || !clipboard_.isBorrowed()) return;
  // A stopped or busy application would paste whatever the pasteboard holds when it gets to its
  // keys: its own text, not the user's contents, stays until it can read it no more.
  if (left_ && mayStillRead(*left_)) {
    giveBackOwed_ = true;
    return;
  }
  endLeft();
}

std::vector<PasteboardRead> TextInjector::requestsOf(
    const Paste& paste, std::optional<std::chrono::steady_clock::time_point> since) const {
  std::vector<PasteboardRead> requests;
  if (!paste.reader) return requests;
  const auto from = since.value_or(paste.keysAt);
  for (const PasteboardRead& read : Pasteboard::shared().stringReads()) {
    if (read.at >= from && read.reader == *paste.reader) requests.push_back(read);
  }
  return requests;
}

bool TextInjector::isRead(const Paste& paste) const {
  const std::vector<PasteboardRead> requests = requestsOf(paste);
  const auto reads = std::count_if(requests.begin(), requests.end(),
                                   [](const PasteboardRead& read) { return read.text; });
  return reads >= (paste.engineRead ? 2 : 1);
}

bool TextInjector::isQuiet(const Paste& paste, std::chrono::steady_clock::time_point now,
                           std::chrono::milliseconds margin) const {
  const std::vector<PasteboardRead> requests = requestsOf(paste);
  return requests.empty() || now >= requests.back().at + margin;
}

std::vector<qint64> TextInjector::applicationProcesses(const Paste& paste) {
  if (paste.processIdentifier <= 0) return {};
  std::vector<qint64> processes = Workspace::shared().pageProcesses(paste.processIdentifier);
  processes.push_back(paste.processIdentifier);
  return processes;
}

bool TextInjector::focusPassedOn(const Paste& paste) {
  if (waitingTexts_.empty() || !paste.reader) return false;
  const auto focused = Pasteboard::shared().focusedReader();
  return focused && *focused != *paste.reader && waitingTexts_.front().window == focused;
}

TextInjector::ActivityWatch::ActivityWatch(std::vector<qint64> processes)
    : processes_(std::move(processes)),
      marks_(processes_.size()),
      atWork_(processes_.size(), false) {}

bool TextInjector::ActivityWatch::busy(std::chrono::steady_clock::time_point now) {
  bool busy = false;
  for (size_t i = 0; i < processes_.size(); ++i) {
    const ProcessActivity activity = Workspace::shared().processActivity(processes_[i]);
    if (activity.gone) {
      atWork_[i] = false;
      continue;
    }
    busy = busy || activity.stopped;
    std::optional<Look>& mark = marks_[i];
    if (!mark) {
      mark = Look{now, activity.runnable};
    } else if (now - mark->at >= workSpan) {
      atWork_[i] = mark->runnable && activity.runnable &&
                   (*activity.runnable - *mark->runnable) * 4 >= (now - mark->at) * 3;
      mark = Look{now, activity.runnable};
    }
    busy = busy || atWork_[i];
  }
  everBusy_ = everBusy_ || busy;
  if (busy) {
    idleSince_.reset();
    if (!busySince_) busySince_ = now;
    longestBusy_ = std::max(
        longestBusy_, std::chrono::duration_cast<std::chrono::milliseconds>(now - *busySince_));
  } else {
    busySince_.reset();
    if (!idleSince_) idleSince_ = now;
  }
  return busy;
}

bool TextInjector::ActivityWatch::busyWithin(std::chrono::steady_clock::time_point now,
                                             std::chrono::milliseconds span) {
  return busy(now) || (everBusy_ && now < *idleSince_ + span);
}

QCoro::Task<> TextInjector::postCommandV() {
  const QPointer<TextInjector> self(this);
  releaseModifierKeys(SyntheticKeys::shared());
  co_await QCoro::sleepFor(keyPause);
  if (!self) co_return;

  // The paste shortcut of this desktop is Control+V; terminals take Control+Shift+V, as their
  // Control+V is a key for the program running in them.
  std::uint64_t flags = ModifierFlag::control;
  const auto frontmost = Workspace::shared().frontmostApplication();
  if (frontmost && isTerminal(*frontmost)) flags |= ModifierFlag::shift;

  paste_ = Paste{};
  paste_.processIdentifier = frontmost ? frontmost->processIdentifier : 0;
  paste_.reader = Pasteboard::shared().focusedReader();
  paste_.keysAt = std::chrono::steady_clock::now();
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, true, flags);
  co_await QCoro::sleepFor(keyPause);
  if (!self) co_return;
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, false, flags);
  // Answered once the application has handled the keys.
  paste_.asked = Workspace::shared().askKeyWindow();
}

void TextInjector::releaseModifierKeys(SyntheticKeys& source) {
  struct Group {
    std::uint64_t mask;
    std::uint16_t left;
    std::uint16_t right;
  };
  static constexpr Group groups[] = {
      {ModifierFlag::shift, 56, 60},
      {ModifierFlag::control, 59, 62},
      {ModifierFlag::option, 58, 61},
      {ModifierFlag::command, 55, 54},
  };
  const std::uint64_t held = KeyboardState::shared().modifierFlags();
  for (const Group& group : groups) {
    if (!(held & group.mask)) continue;
    source.postKeyEvent(group.left, false, 0);
    source.postKeyEvent(group.right, false, 0);
  }
}

void TextInjector::restorePasteboard(Pasteboard& pasteboard,
                                     const std::vector<PasteboardItem>& items) {
  BorrowedClipboard::restore(pasteboard, items);
}

}  // namespace tolvane
