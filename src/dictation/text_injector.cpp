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
  enum class Outcome { shown, changed, unchanged };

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

  // After a set reported as done: the field is as it was (unchanged), or the text stands just
  // before the caret (shown), or the field changed otherwise. A field that can no longer be read
  // counts as unchanged.
  Outcome insertionOutcome(AccessibleElement& field, const QString& text) const {
    const auto countNow = characterCount(field);
    const auto selectionNow = selectedRange(field);
    if (!countNow || !selectionNow) return Outcome::unchanged;
    if (*countNow == count) {
      const auto nearNow = textInRange(field, near);
      if (!nearNow || *nearNow == nearText) return Outcome::unchanged;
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

bool TextInjector::isTerminal(const RunningApplication& application) {
  return !application.windowClass.isEmpty() &&
         terminalApplications().contains(application.windowClass.toLower());
}

void TextInjector::inject(const QString& text) {
  const QString typable = typableText(text);
  if (typable.isEmpty()) return;
  if (insertViaAccessibility(typable)) return;
  // A key press into a window of our own that takes no text would go nowhere.
  const auto application = Workspace::shared().frontmostApplication();
  if (application && application->processIdentifier == QCoreApplication::applicationPid()) {
    logLine(QStringLiteral("⚠️ 焦点在本程序不接受文字的控件上，未能送达"));
    return;
  }
  pasteText(typable);
}

std::optional<QString> TextInjector::stringAttribute(AccessibleElement& element, TextRead read) {
  return answerOf<QString>([&](QString& text) { return (element.*read)(text); });
}

bool TextInjector::insertViaAccessibility(const QString& text) {
  const auto application = Workspace::shared().frontmostApplication();
  if (!application) return false;
  // Our own windows are not asked over the accessibility bus: its answers would need the event
  // loop this call holds.
  if (application->processIdentifier == QCoreApplication::applicationPid()) {
    return insertIntoOwnWindow(text);
  }

  if (isElectronApp(application->processIdentifier)) {
    logLine(QStringLiteral("检测到 Electron/CEF 应用，跳过 AX 直接走粘贴"));
    return false;
  }

  const AccessibleElementRef applicationElement =
      Accessibility::shared().applicationElement(application->processIdentifier);
  AccessibleElementRef focusedElement;
  AccessibilityError focusError = AccessibilityError::invalidElement;
  if (applicationElement) focusError = applicationElement->focusedElement(focusedElement);
  if (focusError != AccessibilityError::success || !focusedElement) {
    logLine(QStringLiteral("AX: 无法获取聚焦元素 (%1)").arg(code(focusError)));
    return false;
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

  if (selectedError != AccessibilityError::success) {
    // Setting the whole value would replace what the user has already written: only an empty
    // field (or one whose text cannot be read) is filled that way; any other goes to the paste.
    const std::optional<qint64> count =
        before ? std::optional<qint64>(before->count) : characterCount(focused);
    if (count && *count > 0) {
      logLine(QStringLiteral("AX 注入失败 (selected=%1)，字段已有内容，不整体替换，降级到粘贴")
                  .arg(code(selectedError)));
      return false;
    }
    const AccessibilityError valueError = focused.setText(text);
    if (valueError == AccessibilityError::success) {
      logLine(QStringLiteral("AX 插入成功（setValue）"));
      return true;
    }
    logLine(QStringLiteral("AX 注入失败 (selected=%1, value=%2)，降级到粘贴")
                .arg(code(selectedError), code(valueError)));
    return false;
  }

  if (!before) {
    logLine(QStringLiteral("AX 插入成功（setSelectedText，无法验证）"));
    return true;
  }
  switch (before->insertionOutcome(focused, text)) {
    case FieldView::Outcome::shown:
      logLine(QStringLiteral("AX 插入成功且已验证（setSelectedText）"));
      return true;
    case FieldView::Outcome::changed:
      // The application took the text in a form of its own (shortened, its line breaks, its
      // quotes): pasting it as well would type it twice.
      logLine(QStringLiteral("AX 插入后字段已变化，但内容与插入的文字不完全一致，不再粘贴"));
      return true;
    case FieldView::Outcome::unchanged:
      break;
  }
  logLine(QStringLiteral("AX 返回成功但文本未变化，降级到粘贴"));
  return false;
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
  waitingTexts_.push_back(text);
  // A paste under way takes this text after its own; its copy of the user's pasteboard stands.
  if (!pasting_) pasteWaitingTexts();
  logLine(QStringLiteral("模拟粘贴注入文字"));
}

QCoro::Task<> TextInjector::pasteWaitingTexts() {
  pasting_ = true;
  const QPointer<TextInjector> self(this);
  std::vector<PasteboardItem> saved;
  if (keptContents_ && Pasteboard::shared().holdsString()) {
    // A text of ours is still on the pasteboard: the user's contents are those taken before it.
    saved = std::move(*keptContents_);
  } else {
    PasteboardContents contents = co_await Pasteboard::shared().items(snapshotBound);
    if (!self) co_return;
    if (!contents.missingFormats.isEmpty()) {
      logLine(QStringLiteral("剪贴板内容未能及时读取，以下格式不会恢复: ") +
              contents.missingFormats.join(QStringLiteral(", ")));
    }
    saved = std::move(contents.items);
  }
  keptContents_.reset();

  // The text on the pasteboard was not seen read by its application, which may read it yet: it
  // must not get the user's earlier contents.
  bool leftUnread = false;
  // A text its application has not read waits for it, with or without texts behind it: once that
  // application has read it, the user's contents come back.
  while (!waitingTexts_.empty() || pasteUnread_) {
    if (pasteUnread_ && !readAfterPasteKeys(pasteKeyReader_) &&
        Pasteboard::shared().focusedReader() != pasteKeyReader_) {
      // The focus left that application (or its window went) before this text came to its turn:
      // the person went on elsewhere, and the text is theirs there.
      pasteUnread_ = false;
      leftUnread = true;
    }
    if (pasteUnread_) {
      const UnreadEnd end = co_await unreadPasteRead();
      if (!self) co_return;
      if (end == UnreadEnd::focusLeft || end == UnreadEnd::bound) {
        // Put on the pasteboard, these texts would be what that paste's late read gets.
        leftUnread = true;
        for (size_t i = 0; i < waitingTexts_.size(); ++i) {
          logLine(QStringLiteral(
              "⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达"));
        }
        waitingTexts_.clear();
        break;
      }
      leftUnread = end == UnreadEnd::readNothing;
      continue;
    }
    if (waitingTexts_.empty()) break;

    Pasteboard& pasteboard = Pasteboard::shared();
    pasteboard.clearContents();
    pasteboard.setString(waitingTexts_.front());
    waitingTexts_.pop_front();
    leftUnread = false;

    co_await QCoro::sleepFor(keyStepDelay);
    if (!self) co_return;
    co_await postCommandV();
    if (!self) co_return;
    const auto pressedAt = pasteKeyAt_;
    if (co_await pastedTextRead(pressedAt + restoreBound)) {
      if (!self) co_return;
      co_await restoreDelayAfterRead(pressedAt);
      if (!self) co_return;
    } else {
      if (!self) co_return;
      if (pasteKeyReader_ == Pasteboard::noWindow) {
        // The keys went to no window: nobody can read the text.
        logLine(QStringLiteral("⚠️ 粘贴的文字没有被任何应用读取，未能送达"));
      } else {
        // Its application may read it yet: the text stays while that application has the
        // focus. When that application cannot be told, a read by another (it may have been the
        // one) is no proof that nobody took it.
        pasteUnread_ = pasteKeyReader_.has_value();
        leftUnread = !pasteUnread_;
        if (pasteKeyReader_ || !readAfterPasteKeys(std::nullopt)) {
          logLine(
              QStringLiteral("⚠️ 粘贴的文字没有被任何应用读取，未能送达"));
        }
      }
    }
    SyntheticKeys::shared().releaseBoundKeys();
  }

  if (!leftUnread && !pasteUnread_) {
    restorePasteboard(Pasteboard::shared(), saved);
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

bool TextInjector::readAfterPasteKeys(std::optional<quint64> reader) const {
  return readsAfterPasteKeys(reader) > 0;
}

size_t TextInjector::readsAfterPasteKeys(std::optional<quint64> reader) const {
  const std::vector<PasteboardRead> reads = Pasteboard::shared().stringReads();
  return std::count_if(reads.begin(), reads.end(), [&](const PasteboardRead& read) {
    return read.at >= pasteKeyAt_ && (!reader || read.reader == *reader);
  });
}

QCoro::Task<> TextInjector::restoreDelayAfterRead(std::chrono::steady_clock::time_point pressedAt) {
  // The application may ask again (for the list of formats, for another format). A page reads
  // when it gets to the keys: checked on a short timer. (Timers may fire a little early: the
  // time is checked.)
  const QPointer<TextInjector> self(this);
  for (;;) {
    const bool pageRead = !pasteKeyReadTwice_ || readsAfterPasteKeys(pasteKeyReader_) >= 2;
    const auto until = pressedAt + (pageRead ? restoreDelay : restoreBound);
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= left.zero()) co_return;
    co_await QCoro::sleepFor(pageRead ? std::chrono::ceil<std::chrono::milliseconds>(left) + 1ms
                                      : 10ms);
    if (!self) co_return;
  }
}

QCoro::Task<bool> TextInjector::pastedTextRead(std::chrono::steady_clock::time_point deadline) {
  // The application asks for the pasteboard some time after the keys (on X11 it asks the owner,
  // and the event loop answers): checked on a short timer. Reads before the keys, and reads by
  // other applications (clipboard watchers read every new text), are not the paste.
  const QPointer<TextInjector> self(this);
  if (pasteKeyReader_ == Pasteboard::noWindow) co_return false;
  while (!pasteKeyReader_ || !readAfterPasteKeys(pasteKeyReader_)) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!self) co_return false;
  }
  co_return true;
}

QCoro::Task<TextInjector::UnreadEnd> TextInjector::unreadPasteRead() {
  const QPointer<TextInjector> self(this);
  const auto deadline = std::chrono::steady_clock::now() + unreadHoldBound;
  UnreadEnd end = UnreadEnd::read;
  while (!readAfterPasteKeys(pasteKeyReader_)) {
    const auto now = std::chrono::steady_clock::now();
    if (Pasteboard::shared().focusedReader() != pasteKeyReader_) {
      // The person went on elsewhere, or the window is gone.
      end = UnreadEnd::focusLeft;
      break;
    }
    // An application that answered after its paste keys has handled them: its read would have
    // come by now.
    const auto answered =
        pasteKeyAsked_ ? Pasteboard::shared().focusedWindowAnswered() : std::nullopt;
    if (answered && now >= *answered + restoreBound) {
      end = UnreadEnd::readNothing;
      break;
    }
    if (now >= deadline) co_return UnreadEnd::bound;
    co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    if (!self) co_return UnreadEnd::bound;
  }
  pasteUnread_ = false;
  co_return end;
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
  pasteKeyReadTwice_ = frontmost && isElectronApp(frontmost->processIdentifier);

  pasteKeyReader_ = Pasteboard::shared().focusedReader();
  pasteKeyAt_ = std::chrono::steady_clock::now();
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, true, flags);
  co_await QCoro::sleepFor(keyPause);
  if (!self) co_return;
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, false, flags);
  // Answered once the application has handled the keys.
  pasteKeyAsked_ = Pasteboard::shared().askFocusedWindow();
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
