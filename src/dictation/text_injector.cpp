#include "dictation/text_injector.h"

#include <QDir>
#include <QPointer>

#include <qcoro/qcorotimer.h>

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

QString code(AXError error) {
  return QString::number(static_cast<int>(error));
}

}  // namespace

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
  return !application.bundleIdentifier.isEmpty() &&
         terminalApplications().contains(application.bundleIdentifier.toLower());
}

void TextInjector::inject(const QString& text) {
  const QString typable = typableText(text);
  if (typable.isEmpty()) return;
  if (!insertViaAccessibility(typable)) pasteText(typable);
}

std::optional<QString> TextInjector::stringAttribute(AccessibleElement& element,
                                                     const QString& attribute) {
  AccessibleElement::Value value;
  if (element.copyAttributeValue(attribute, value) != AXError::success) return std::nullopt;
  if (const auto* text = std::get_if<QString>(&value)) return *text;
  return std::nullopt;
}

bool TextInjector::insertViaAccessibility(const QString& text) {
  const auto application = Workspace::shared().frontmostApplication();
  if (!application) return false;

  if (isElectronApp(application->processIdentifier)) {
    logLine(QStringLiteral("检测到 Electron/CEF 应用，跳过 AX 直接走粘贴"));
    return false;
  }

  const AccessibleElementRef applicationElement =
      Accessibility::shared().applicationElement(application->processIdentifier);
  AccessibleElement::Value focusedValue;
  AXError focusError = AXError::invalidElement;
  if (applicationElement) {
    focusError =
        applicationElement->copyAttributeValue(AXAttribute::focusedUIElement, focusedValue);
  }
  const auto* focusedRef = std::get_if<AccessibleElementRef>(&focusedValue);
  if (focusError != AXError::success || !focusedRef || !*focusedRef) {
    logLine(QStringLiteral("AX: 无法获取聚焦元素 (%1)").arg(code(focusError)));
    return false;
  }
  AccessibleElement& focused = **focusedRef;

  const std::optional<QString> before = stringAttribute(focused, AXAttribute::value);
  const AXError selectedError = focused.setAttributeValue(AXAttribute::selectedText, text);

  if (selectedError != AXError::success) {
    // Setting the whole value would replace what the user has already written: only an empty
    // field (or one whose text cannot be read) is filled that way; any other goes to the paste.
    if (before && !before->isEmpty()) {
      logLine(QStringLiteral("AX 注入失败 (selected=%1)，字段已有内容，不整体替换，降级到粘贴")
                  .arg(code(selectedError)));
      return false;
    }
    const AXError valueError = focused.setAttributeValue(AXAttribute::value, text);
    if (valueError == AXError::success) {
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
  const std::optional<QString> after = stringAttribute(focused, AXAttribute::value);
  if (after && *after != *before && after->contains(text)) {
    logLine(QStringLiteral("AX 插入成功且已验证（setSelectedText）"));
    return true;
  }
  logLine(QStringLiteral("AX 返回成功但文本未变化，降级到粘贴"));
  return false;
}

bool TextInjector::isElectronApp(qint64 processIdentifier) {
  const auto application = Workspace::shared().runningApplication(processIdentifier);
  if (!application) return false;
  const QStringList& names = electronApplications();
  if (names.contains(application->bundleIdentifier) ||
      (!application->executableName.isEmpty() && names.contains(application->executableName))) {
    return true;
  }
  if (!application->bundleLocation) return false;

  // Electron, CEF and Chromium applications ship their engine beside their executable.
  const QDir folder(*application->bundleLocation);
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
  const PasteboardContents saved = co_await Pasteboard::shared().items(snapshotBound);
  if (!self) co_return;
  if (!saved.missingFormats.isEmpty()) {
    logLine(QStringLiteral("剪贴板内容未能及时读取，以下格式不会恢复: ") +
            saved.missingFormats.join(QStringLiteral(", ")));
  }

  bool everyTextRead = true;
  while (!waitingTexts_.empty()) {
    Pasteboard& pasteboard = Pasteboard::shared();
    pasteboard.clearContents();
    pasteboard.setString(waitingTexts_.front());
    waitingTexts_.pop_front();

    co_await QCoro::sleepFor(keyStepDelay);
    if (!self) co_return;
    co_await postCommandV();
    if (!self) co_return;
    const auto pressedAt = pasteKeyAt_;
    if (co_await pastedTextRead(pressedAt + restoreBound)) {
      // The application may ask again (for the list of formats, for another format). (Timers
      // may fire a little early: the time is checked.)
      for (auto left = pressedAt + restoreDelay - std::chrono::steady_clock::now();
           left > left.zero(); left = pressedAt + restoreDelay - std::chrono::steady_clock::now()) {
        co_await QCoro::sleepFor(std::chrono::ceil<std::chrono::milliseconds>(left) + 1ms);
        if (!self) co_return;
      }
    } else {
      everyTextRead = false;
      logLine(QStringLiteral("⚠️ 粘贴的文字没有被任何应用读取，未能送达"));
    }
    SyntheticKeys::shared().releaseBoundKeys();
  }

  if (everyTextRead) {
    restorePasteboard(Pasteboard::shared(), saved.items);
  } else {
    // An application that has not read yet may still do so: it must get the dictation, not the
    // user's earlier contents, and the person can paste the text by hand.
    logLine(QStringLiteral(
        "⚠️ 文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复"));
  }
  pasting_ = false;
}

QCoro::Task<bool> TextInjector::pastedTextRead(std::chrono::steady_clock::time_point deadline) {
  // The application asks for the pasteboard some time after the keys (on X11 it asks the owner,
  // and the event loop answers): checked on a short timer. Reads before the keys, and reads by
  // other applications (clipboard watchers read every new text), are not the paste.
  const QPointer<TextInjector> self(this);
  const auto byTarget = [this] {
    for (const PasteboardRead& read : Pasteboard::shared().stringReads()) {
      if (read.at >= pasteKeyAt_ && (!pasteKeyReader_ || read.reader == *pasteKeyReader_)) {
        return true;
      }
    }
    return false;
  };
  while (!byTarget()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!self) co_return false;
  }
  co_return true;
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

  pasteKeyReader_ = Pasteboard::shared().focusedReader();
  pasteKeyAt_ = std::chrono::steady_clock::now();
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, true, flags);
  co_await QCoro::sleepFor(keyPause);
  if (!self) co_return;
  SyntheticKeys::shared().postCharacterKey(pasteCharacter, false, flags);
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
