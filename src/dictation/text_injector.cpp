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
  enum class Outcome { shown, changed, unchanged, unreadable };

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
    if (inserted) continue;
    // A key press into a window of our own that takes no text would go nowhere.
    const auto application = Workspace::shared().frontmostApplication();
    if (application && application->processIdentifier == QCoreApplication::applicationPid()) {
      logLine(
          QStringLiteral("⚠️ 焦点在本程序不接受文字的控件上，未能送达"));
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
    // Setting the whole value would replace what the user has already written: only an empty
    // field (or one whose text cannot be read) is filled that way; any other goes to the paste.
    const std::optional<qint64> count =
        before ? std::optional<qint64>(before->count) : characterCount(focused);
    if (count && *count > 0) {
      logLine(QStringLiteral("AX 注入失败 (selected=%1)，字段已有内容，不整体替换，降级到粘贴")
                  .arg(code(selectedError)));
      co_return false;
    }
    const AccessibilityError valueError = focused.setText(text);
    if (valueError == AccessibilityError::success) {
      logLine(QStringLiteral("AX 插入成功（setValue）"));
      co_return true;
    }
    logLine(QStringLiteral("AX 注入失败 (selected=%1, value=%2)，降级到粘贴")
                .arg(code(selectedError), code(valueError)));
    co_return false;
  }

  if (!before) {
    logLine(QStringLiteral("AX 插入成功（setSelectedText，无法验证）"));
    co_return true;
  }
  // The field may show the text only once its application gets to it: it is read again, for a
  // while, before it counts as unchanged (longer while its application does not answer). Only a
  // field seen unchanged gets the paste.
  const auto askedAt = std::chrono::steady_clock::now();
  auto outcome = before->insertionOutcome(focused, text);
  for (;;) {
    const bool late = unanswered || outcome == FieldView::Outcome::unreadable;
    if (outcome != FieldView::Outcome::unchanged && outcome != FieldView::Outcome::unreadable) {
      break;
    }
    if (std::chrono::steady_clock::now() >=
        askedAt + (late ? insertionCheckBound : insertionCheckInterval * 3)) {
      break;
    }
    co_await QCoro::sleepFor(insertionCheckInterval);
    if (!self) co_return true;
    outcome = before->insertionOutcome(focused, text);
  }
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
  const QStringList& names = electronApplications();
  if (names.contains(application->windowClass) ||
      (!application->executableName.isEmpty() && names.contains(application->executableName))) {
    return true;
  }
  if (!application->executableFolder) return false;

  // Electron, CEF and Chromium applications ship their engine beside their executable.
  const QDir folder(*application->executableFolder);
  if (!folder.exists() || !folder.isReadable()) return false;
  const QStringList entries = folder.entryList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
  for (const QString& entry : entries) {
    const QString name = entry.toLower();
    if (name.contains(QLatin1String("electron")) || name.contains(QLatin1String("cef")) ||
        name.contains(QLatin1String("chromium"))) {
      return true;
    }
  }
  return false;
}

void TextInjector::pasteText(const QString& text) {
  waitingTexts_.push_back({text, Pasteboard::shared().focusedReader()});
  // A paste under way takes this text after its own; its copy of the user's pasteboard stands.
  if (!pasting_) pasteWaitingTexts();
  logLine(QStringLiteral("模拟粘贴注入文字"));
}

bool TextInjector::hasEnded(Paste::State state) {
  using State = Paste::State;
  return state == State::quiet || state == State::readNothing || state == State::noWindow;
}

QCoro::Task<std::vector<PasteboardItem>> TextInjector::usersContents() {
  if (keptContents_ && Pasteboard::shared().holdsString()) {
    // A text of ours is still on the pasteboard: the user's contents are those taken before it.
    std::vector<PasteboardItem> kept = std::move(*keptContents_);
    keptContents_.reset();
    co_return kept;
  }
  keptContents_.reset();
  PasteboardContents contents = co_await Pasteboard::shared().items(snapshotIdle, snapshotBound);
  if (!contents.missingFormats.isEmpty()) {
    logLine(QStringLiteral("剪贴板内容未能及时读取，以下格式不会恢复: ") +
            contents.missingFormats.join(QStringLiteral(", ")));
  }
  co_return std::move(contents.items);
}

QCoro::Task<> TextInjector::pasteWaitingTexts() {
  using State = Paste::State;
  pasting_ = true;
  const QPointer<TextInjector> self(this);
  Pasteboard& pasteboard = Pasteboard::shared();
  std::vector<PasteboardItem> saved = co_await usersContents();
  if (!self) co_return;

  // Whether a text of ours went on the pasteboard, and how the last one's paste ended.
  bool put = false;
  State end = State::quiet;
  while (!waitingTexts_.empty()) {
    const WaitingText waiting = waitingTexts_.front();
    waitingTexts_.pop_front();
    const QString& text = waiting.text;
    if (put && !hasEnded(end) && waiting.window == paste_.reader &&
        Pasteboard::shared().focusedReader() != waiting.window) {
      // Dictated into the window that has not read the text before it, which the person has left
      // since: it belongs there, not where the focus is now.
      logLine(QStringLiteral(
          "⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达"));
      continue;
    }
    const auto frontmost = Workspace::shared().frontmostApplication();
    if (frontmost && terminalsWithoutPasteKey().contains(frontmost->windowClass.toLower())) {
      // Its paste keys would reach the program running in it as keys of its own.
      logLine(
          QStringLiteral("⚠️ 该终端没有粘贴剪贴板的快捷键，文字未能送达"));
      continue;
    }
    if (put && !pasteboard.holdsString()) {
      // The person copied something while the last text was on the pasteboard: that copy is
      // what comes back.
      saved = co_await usersContents();
      if (!self) co_return;
    }
    pasteboard.clearContents();
    pasteboard.setString(text);
    put = true;
    co_await QCoro::sleepFor(keyStepDelay);
    if (!self) co_return;
    co_await postCommandV();
    if (!self) co_return;
    end = co_await pasteEnd(paste_);
    if (!self) co_return;
    SyntheticKeys::shared().releaseBoundKeys();
    if (end == State::heldTooLong) {
      // Put on the pasteboard, these texts would be what that paste's late read gets.
      for (size_t i = 0; i < waitingTexts_.size(); ++i) {
        logLine(QStringLiteral(
            "⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达"));
      }
      waitingTexts_.clear();
    }
  }

  if (!put) {
    // Nothing of ours went on the pasteboard.
  } else if (!pasteboard.holdsString()) {
    // Another application took the pasteboard: what it put there stays.
  } else if (hasEnded(end)) {
    restorePasteboard(pasteboard, saved);
  } else {
    // An application that has not read yet may still do so: it must get the dictation, not the
    // user's earlier contents, and the person can paste the text by hand. The user's contents
    // come back after a later paste.
    keptContents_ = std::move(saved);
    logLine(QStringLiteral(
        "⚠️ 文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复"));
  }
  pasting_ = false;
}

QCoro::Task<TextInjector::Paste::State> TextInjector::pasteEnd(Paste& paste) {
  using State = Paste::State;
  const QPointer<TextInjector> self(this);
  paste.state = co_await awaitRead(paste);
  if (!self) co_return State::quiet;
  if (paste.state == State::unanswered) {
    paste.state = co_await holdForLateRead(paste);
    if (!self) co_return State::quiet;
  }
  if (paste.state == State::read) {
    co_await awaitQuiet(paste);
    if (!self) co_return State::quiet;
    paste.state = State::quiet;
  }
  switch (paste.state) {
    case State::quiet:
    case State::unanswered:  // still held: not reported until its hold ends
      break;
    case State::unread:
      if (paste.pageReads && readsOf(paste) > 0) {
        logLine(QStringLiteral("⚠️ 网页没有读取粘贴的文字，可能未能送达"));
        break;
      }
      // When its application cannot be told, a read by another (it may have been the one) is no
      // proof that nobody took it.
      if (!paste.reader && !Pasteboard::shared().stringReads().empty()) break;
      [[fallthrough]];
    default:
      logLine(QStringLiteral("⚠️ 粘贴的文字没有被任何应用读取，未能送达"));
  }
  co_return paste.state;
}

QCoro::Task<TextInjector::Paste::State> TextInjector::awaitRead(Paste& paste) {
  // The application asks for the pasteboard some time after the keys (on X11 it asks the owner,
  // and the event loop answers): checked on a short timer. Reads before the keys, and reads by
  // other applications (clipboard watchers read every new text), are not the paste.
  using State = Paste::State;
  const QPointer<TextInjector> self(this);
  if (paste.reader == Pasteboard::noWindow) co_return State::noWindow;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (isRead(paste)) {
      paste.readAt = now;
      co_return State::read;
    }
    if (focusPassedOn(paste)) co_return State::passed;
    if (now >= paste.keysAt + restoreBound) {
      if (!paste.reader) co_return State::unread;
      if (paste.pageReads && readsOf(paste) > 0) co_return State::unread;
      if (!paste.asked) co_return State::unread;
      // An application that answered has taken in its keys: it handles them soon after (its
      // toolkit may answer before it gets to them).
      const auto answered = Workspace::shared().keyWindowAnswer();
      if (!answered) co_return State::unanswered;
      if (now >= *answered + restoreBound) co_return State::readNothing;
    }
    co_await QCoro::sleepFor(10ms);
    if (!self) co_return State::quiet;
  }
}

QCoro::Task<> TextInjector::awaitQuiet(Paste& paste) {
  // Timers may fire a little early: the time is checked.
  const QPointer<TextInjector> self(this);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // The next text for another window does not wait for this one's delay, only for its tail.
    auto until = focusPassedOn(paste) ? now : paste.keysAt + restoreDelay;
    const std::vector<PasteboardRead> requests = requestsOf(paste);
    if (!requests.empty()) until = std::max(until, requests.back().at + quietMargin);
    // An application that never stops asking is not waited for past the bound.
    until = std::min(until, paste.readAt + restoreBound);
    if (now >= until) co_return;
    co_await QCoro::sleepFor(10ms);
    if (!self) co_return;
  }
}

QCoro::Task<TextInjector::Paste::State> TextInjector::holdForLateRead(Paste& paste) {
  using State = Paste::State;
  const QPointer<TextInjector> self(this);
  const auto deadline = std::chrono::steady_clock::now() + unreadHoldBound;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (isRead(paste)) {
      paste.readAt = now;
      co_return State::read;
    }
    if (Pasteboard::shared().focusedReader() != paste.reader) {
      // The person went on elsewhere, or the window is gone: the text stays for its late read.
      co_return State::unread;
    }
    const auto answered = Workspace::shared().keyWindowAnswer();
    if (answered && now >= *answered + restoreBound) co_return State::readNothing;
    if (now >= deadline) co_return State::heldTooLong;
    co_await QCoro::sleepFor(50ms);
    if (!self) co_return State::heldTooLong;
  }
}

std::vector<PasteboardRead> TextInjector::requestsOf(const Paste& paste) const {
  std::vector<PasteboardRead> requests;
  if (!paste.reader) return requests;
  for (const PasteboardRead& read : Pasteboard::shared().stringReads()) {
    if (read.at >= paste.keysAt && read.reader == *paste.reader) requests.push_back(read);
  }
  return requests;
}

size_t TextInjector::readsOf(const Paste& paste) const {
  const std::vector<PasteboardRead> requests = requestsOf(paste);
  return std::count_if(requests.begin(), requests.end(),
                       [](const PasteboardRead& read) { return read.text; });
}

bool TextInjector::isRead(const Paste& paste) const {
  return readsOf(paste) >= (paste.pageReads ? 2u : 1u);
}

bool TextInjector::focusPassedOn(const Paste& paste) {
  if (waitingTexts_.empty() || !paste.reader) return false;
  const auto focused = Pasteboard::shared().focusedReader();
  return focused && *focused != *paste.reader && waitingTexts_.front().window == focused;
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
  paste_.pageReads = frontmost && isElectronApp(frontmost->processIdentifier);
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
  pasteboard.clearContents();
  if (!items.empty()) pasteboard.writeObjects(items);
}

}  // namespace tolvane
