// The text injector's decisions against scripted desktop services: which path a text takes, what
// is logged, what happens to the focused field and to the user's pasteboard.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include <qcoro/qcorotask.h>

#include "dictation/text_injector.h"
#include "platform/keyboard_state.h"
#include "platform/modifier_flags.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// What every scripted service was asked, in order.
QStringList journal;

// A focused text field. An absent value reads as an error; a set either takes effect or not. The
// caret stands at the end unless a selection is given.
struct ScriptedField : AccessibleElement {
  std::optional<QString> value;
  std::optional<AccessibleRange> selection;
  bool settable = true;
  AccessibilityError selectedError = AccessibilityError::success;
  AccessibilityError valueError = AccessibilityError::success;
  bool showsInsertion = true;           // a successful selected-text set changes the value
  bool dropsValueAfter = false;         // the value cannot be read after the set
  int lateReadsAfterSet = 0;            // reads after the set that go unanswered
  std::optional<QString> replacesWith;  // the application puts this in the field instead
  qint64 longestRead = 0;               // the longest range of text read

  AccessibleRange selected() const {
    return selection.value_or(AccessibleRange{value ? value->size() : 0, 0});
  }
  AccessibilityError text(QString& out) override {
    journal << "get text";
    if (!value) return AccessibilityError::noValue;
    longestRead = std::max<qint64>(longestRead, value->size());
    out = *value;
    return AccessibilityError::success;
  }
  // A read its application does not answer in time.
  bool unanswered() {
    if (lateReadsAfterSet == 0 || !journal.contains("set selectedText")) return false;
    --lateReadsAfterSet;
    return true;
  }
  AccessibilityError characterCount(qint64& out) override {
    journal << "get characterCount";
    if (unanswered()) return AccessibilityError::cannotComplete;
    if (!value) return AccessibilityError::noValue;
    out = value->size();
    return AccessibilityError::success;
  }
  AccessibilityError selectedRange(AccessibleRange& out) override {
    journal << "get selectedRange";
    if (unanswered()) return AccessibilityError::cannotComplete;
    if (!value) return AccessibilityError::noValue;
    out = selected();
    return AccessibilityError::success;
  }
  AccessibilityError textInRange(AccessibleRange range, QString& out) override {
    journal << "get textInRange";
    if (!value) return AccessibilityError::noValue;
    longestRead = std::max(longestRead, range.length);
    out = value->mid(range.location, range.length);
    return AccessibilityError::success;
  }
  AccessibilityError isTextSettable(bool& out) override {
    out = settable;
    return AccessibilityError::success;
  }
  AccessibilityError setSelectedText(const QString& text) override {
    journal << "set selectedText";
    // A set that went unanswered may still take effect.
    if (selectedError != AccessibilityError::success &&
        selectedError != AccessibilityError::cannotComplete) {
      return selectedError;
    }
    if (showsInsertion && value) {
      const AccessibleRange range = selected();
      value->replace(range.location, range.length, text);
      selection = AccessibleRange{range.location + text.size(), 0};
    }
    if (dropsValueAfter) value.reset();
    if (replacesWith) value = replacesWith;
    return selectedError;
  }
  AccessibilityError setText(const QString& text) override {
    journal << "set text";
    if (valueError != AccessibilityError::success) return valueError;
    value = text;
    return AccessibilityError::success;
  }
};

struct ScriptedApplication : AccessibleElement {
  AccessibilityError focusError = AccessibilityError::success;
  AccessibleElementRef focused;
  AccessibilityError focusedElement(AccessibleElementRef& out) override {
    journal << "get focusedElement";
    if (focused) out = focused;
    return focusError;
  }
};

struct ScriptedAccessibility : Accessibility {
  std::shared_ptr<ScriptedApplication> application = std::make_shared<ScriptedApplication>();
  AccessibleElementRef applicationElement(qint64 pid) override {
    journal << QStringLiteral("application %1").arg(pid);
    return application;
  }
};

struct ScriptedWorkspace : Workspace {
  std::optional<RunningApplication> frontmost;
  std::map<qint64, RunningApplication> running;
  // The ask whether the key window responds, scripted with the pasteboard (below).
  std::function<bool()> ask = [] { return false; };
  std::function<std::optional<std::chrono::steady_clock::time_point>()> answer = [] {
    return std::nullopt;
  };
  bool askKeyWindow() override { return ask(); }
  std::optional<std::chrono::steady_clock::time_point> keyWindowAnswer() override {
    return answer();
  }
  std::optional<RunningApplication> frontmostApplication() override {
    journal << "frontmost";
    return frontmost;
  }
  std::optional<RunningApplication> runningApplication(qint64 pid) override {
    const auto it = running.find(pid);
    if (it == running.end()) return std::nullopt;
    return it->second;
  }
  void front(const RunningApplication& application) {
    frontmost = application;
    running[application.processIdentifier] = application;
  }

  // The page processes of each application, and the processes at work: running all the time from
  // `start` until `until`, and stopped while `stopped`; any other sleeps.
  std::map<qint64, std::vector<qint64>> pagesOf;
  struct ScriptedProcess {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point until;
    bool stopped = false;
  };
  std::map<qint64, ScriptedProcess> processes;
  std::vector<qint64> pageProcesses(qint64 pid) override {
    const auto it = pagesOf.find(pid);
    return it == pagesOf.end() ? std::vector<qint64>{} : it->second;
  }
  ProcessActivity processActivity(qint64 pid) override {
    ProcessActivity activity;
    activity.runnable = std::chrono::nanoseconds(0);
    const auto it = processes.find(pid);
    if (it == processes.end()) return activity;
    activity.stopped = it->second.stopped;
    const auto end = std::min(std::chrono::steady_clock::now(), it->second.until);
    activity.runnable = std::max(std::chrono::steady_clock::duration(0), end - it->second.start);
    return activity;
  }
  // The process at work for `duration` from now.
  void atWork(qint64 pid, std::chrono::milliseconds duration) {
    const auto now = std::chrono::steady_clock::now();
    processes[pid] = {now, now + duration, false};
  }
};

QString textOf(const std::vector<PasteboardItem>& items) {
  if (items.empty()) return QStringLiteral("(empty)");
  return QString::fromUtf8(items.front().types.front().second);
}

// The pasteboard, and the target application that reads it after each paste key: at once, a
// while later (as an X11 application asks the owner for the selection), or never. A clipboard
// watcher may read each new text too.
struct ScriptedPasteboard : Pasteboard {
  static constexpr quint64 target = 7;
  static constexpr quint64 watcher = 9;
  static constexpr quint64 other = 11;  // another application
  std::vector<PasteboardItem> content;
  std::vector<PasteboardRead> reads;
  std::optional<std::chrono::milliseconds> targetReadsAfter = 0ms;
  std::optional<std::chrono::milliseconds> watcherReadsAfter;  // after each new text
  std::optional<quint64> focused = target;
  // Whether the focused window takes the ask whether it responds, and answers it this long
  // after; never when nothing (it is stopped).
  bool takesAsk = false;
  std::optional<std::chrono::milliseconds> answersAfter;
  int lastAsk = 0;  // an answer is to the last ask only
  // Further requests of the focused application after each paste key: when, and whether it
  // reads the text (else it asks what the pasteboard offers).
  std::vector<std::pair<std::chrono::milliseconds, bool>> laterRequests;
  std::optional<std::chrono::steady_clock::time_point> answeredAt;
  std::map<QString, qint64> answeredTo;  // when the ask after each text's paste keys was answered
  std::optional<QString> stringOn;       // the text setString put, while on the pasteboard
  // The focused application is built on a browser engine: its reads come through the engine's
  // clipboard window.
  bool engine = false;
  QStringList missingFormats;  // what the copy reports as not come in time
  // What the target read, and when each text went on, on `clock`.
  QStringList targetRead;
  std::map<QString, qint64> putAt;
  QElapsedTimer clock;
  QObject timers;

  ScriptedPasteboard() { clock.start(); }
  QCoro::Task<PasteboardContents> items(std::chrono::milliseconds idle,
                                        std::chrono::milliseconds bound) override {
    journal << "pasteboard read";
    EXPECT_EQ(idle, TextInjector::snapshotIdle);
    EXPECT_EQ(bound, TextInjector::snapshotBound);
    co_return PasteboardContents{content, missingFormats};
  }
  void clearContents() override {
    journal << "pasteboard clear";
    content.clear();
    reads.clear();
    stringOn.reset();
    putAt["(empty)"] = clock.elapsed();
  }
  bool setString(const QString& text) override {
    journal << "pasteboard text " + text;
    content = {PasteboardItem{{{QStringLiteral("text/plain"), text.toUtf8()}}}};
    reads.clear();
    stringOn = text;
    putAt[text] = clock.elapsed();
    if (watcherReadsAfter) {
      QTimer::singleShot(*watcherReadsAfter, &timers, [this, text] {
        if (textOf(content) == text) reads.push_back({watcher, std::chrono::steady_clock::now()});
      });
    }
    return true;
  }
  bool writeObjects(const std::vector<PasteboardItem>& items) override {
    journal << "pasteboard write " + textOf(items);
    content = items;
    reads.clear();
    stringOn.reset();
    putAt[textOf(items)] = clock.elapsed();
    return true;
  }
  std::vector<PasteboardRead> stringReads() override { return reads; }
  bool holdsString() override { return stringOn.has_value(); }
  std::optional<quint64> focusedReader() override { return focused; }
  bool ask() {
    answeredAt.reset();
    const int ask = ++lastAsk;
    if (!takesAsk) return false;
    if (!answersAfter) return true;
    QTimer::singleShot(*answersAfter, Qt::PreciseTimer, &timers,
                       [this, text = textOf(content), ask] {
                         if (ask != lastAsk) return;
                         answeredAt = std::chrono::steady_clock::now();
                         answeredTo[text] = clock.elapsed();
                       });
    return true;
  }
  std::optional<std::chrono::steady_clock::time_point> answer() { return answeredAt; }
  // A stopped application goes on: it answers the ask it was sent, and every later one at once.
  void resumes() {
    answersAfter = 0ms;
    if (takesAsk && !answeredAt) answeredAt = std::chrono::steady_clock::now();
  }
  // The focused application reads the text now, late.
  void readsNow() {
    targetRead << textOf(content);
    reads.push_back({focused.value_or(target), std::chrono::steady_clock::now(), true, engine});
  }

  // Another application copies something: the pasteboard is no longer ours.
  void copiedElsewhere(const std::vector<PasteboardItem>& items) {
    content = items;
    reads.clear();
    stringOn.reset();
    putAt[textOf(items)] = clock.elapsed();
  }

  // The application with the focus at the paste key reads.
  void pasteKeyPressed() {
    const quint64 reader = focused.value_or(target);
    for (const auto& [after, text] : laterRequests) {
      QTimer::singleShot(
          after, Qt::PreciseTimer, &timers, [this, reader, text = text, on = stringOn] {
            if (stringOn != on) return;
            if (text) targetRead << textOf(content);
            reads.push_back({reader, std::chrono::steady_clock::now(), text, engine});
          });
    }
    if (!targetReadsAfter) return;
    const auto read = [this, reader] {
      targetRead << textOf(content);
      reads.push_back({reader, std::chrono::steady_clock::now(), true, engine});
    };
    if (*targetReadsAfter == 0ms) {
      read();
    } else {
      QTimer::singleShot(*targetReadsAfter, &timers, read);
    }
  }
};

QString flagNames(std::uint64_t flags) {
  QString names;
  if (flags & ModifierFlag::control) names += "+ctrl";
  if (flags & ModifierFlag::shift) names += "+shift";
  return names;
}

// Key events as "down v+ctrl" / "up 56"; a V press also notes the pasteboard's text.
struct RecordedKeys : SyntheticKeys {
  ScriptedPasteboard* pasteboard = nullptr;
  std::map<QString, qint64> pressedAt;  // of each text's V press, on the pasteboard's clock
  int boundKeysReleased = 0;
  bool postKeyEvent(std::uint16_t key, bool isDown, std::uint64_t flags) override {
    journal << QStringLiteral("%1 %2%3").arg(isDown ? "down" : "up").arg(key).arg(flagNames(flags));
    return true;
  }
  bool postCharacterKey(char32_t character, bool isDown, std::uint64_t flags) override {
    QString entry = QStringLiteral("%1 %2%3")
                        .arg(isDown ? "down" : "up")
                        .arg(QString::fromUcs4(&character, 1))
                        .arg(flagNames(flags));
    if (isDown && character == TextInjector::pasteCharacter) {
      entry += " pasting " + textOf(pasteboard->content);
      pressedAt[textOf(pasteboard->content)] = pasteboard->clock.elapsed();
    }
    journal << entry;
    if (isDown && character == TextInjector::pasteCharacter) pasteboard->pasteKeyPressed();
    return true;
  }
  void releaseBoundKeys() override { ++boundKeysReleased; }
};

struct HeldModifiers : KeyboardState {
  std::uint64_t flags = 0;
  bool isKeyDown(std::uint16_t) override { return false; }
  std::uint64_t modifierFlags() override { return flags; }
};

const RunningApplication editor{100, QStringLiteral("Gedit"), QStringLiteral("gedit"), {}};

class TextInjectorTest : public ::testing::Test {
 public:
  TextInjectorTest() {
    journal.clear();
    keys.pasteboard = &pasteboard;
    Accessibility::setShared(&accessibility);
    Workspace::setShared(&workspace);
    Pasteboard::setShared(&pasteboard);
    SyntheticKeys::setShared(&keys);
    KeyboardState::setShared(&held);
    workspace.front(editor);
    workspace.ask = [this] { return pasteboard.ask(); };
    workspace.answer = [this] { return pasteboard.answer(); };
  }
  ~TextInjectorTest() override {
    Accessibility::setShared(nullptr);
    Workspace::setShared(nullptr);
    Pasteboard::setShared(nullptr);
    SyntheticKeys::setShared(nullptr);
    KeyboardState::setShared(nullptr);
  }

  std::shared_ptr<ScriptedField> focus(std::optional<QString> value) {
    auto field = std::make_shared<ScriptedField>();
    field->value = std::move(value);
    accessibility.application->focused = field;
    return field;
  }

  // A fresh start for one case of a table: nothing logged or noted, `contents` on the pasteboard,
  // the target focused and reading nothing, a watcher reading each text `watcherReadsAfter`.
  void startCase(const std::vector<PasteboardItem>& contents,
                 std::chrono::milliseconds watcherReadsAfter) {
    logs.clear();
    journal.clear();
    keys.pressedAt.clear();
    pasteboard.putAt.clear();
    pasteboard.targetRead.clear();
    pasteboard.content = contents;
    pasteboard.focused = ScriptedPasteboard::target;
    pasteboard.targetReadsAfter.reset();
    pasteboard.watcherReadsAfter = watcherReadsAfter;
    pasteboard.takesAsk = false;
    pasteboard.answersAfter.reset();
    pasteboard.laterRequests.clear();
    pasteboard.engine = false;
    workspace.processes.clear();
    workspace.front(editor);
  }

  QStringList injectorLines() const { return logs.linesStartingWith("[TextInjector]"); }
  bool pasted() const { return journal.contains("pasteboard text 你好"); }

  ScriptedAccessibility accessibility;
  ScriptedWorkspace workspace;
  ScriptedPasteboard pasteboard;
  RecordedKeys keys;
  HeldModifiers held;
  test::LogCapture logs;
  TextInjector injector;
};

TEST_F(TextInjectorTest, EmptyTextDoesNothing) {
  pasteboard.content = {PasteboardItem{{{"text/plain", "mine"}}}};
  injector.inject(QString());
  test::spinFor(100ms);
  EXPECT_TRUE(journal.isEmpty()) << journal.join("; ").toStdString();
  EXPECT_TRUE(logs.lines().isEmpty());
}

TEST_F(TextInjectorTest, EachAccessibilityOutcome) {
  struct Case {
    const char* what;
    std::function<void(TextInjectorTest&)> setUp;
    bool inserted;
    QString line;  // after "[TextInjector] "; empty: no line
    std::optional<QString> valueAfter;
  };
  const Case cases[] = {
      {"no frontmost application",
       [](TextInjectorTest& t) { t.workspace.frontmost.reset(); },
       false,
       {},
       {}},
      {"focus read fails",
       [](TextInjectorTest& t) {
         t.accessibility.application->focusError = AccessibilityError::cannotComplete;
       },
       false,
       "AX: 无法获取聚焦元素 (4)",
       {}},
      {"nothing focused, without an error",
       [](TextInjectorTest&) {},
       false,
       "AX: 无法获取聚焦元素 (0)",
       {}},
      {"inserted and shown", [](TextInjectorTest& t) { t.focus("早上好，"); }, true,
       "AX 插入成功且已验证（setSelectedText）", "早上好，你好"},
      {"value unreadable before", [](TextInjectorTest& t) { t.focus(std::nullopt); }, true,
       "AX 插入成功（setSelectedText，无法验证）", std::nullopt},
      {"set reported but value unchanged",
       [](TextInjectorTest& t) { t.focus("早上好")->showsInsertion = false; }, false,
       "AX 返回成功但文本未变化，降级到粘贴", "早上好"},
      // Its application may yet show it: a paste as well could type it twice.
      {"value unreadable after",
       [](TextInjectorTest& t) { t.focus("早上好")->dropsValueAfter = true; }, true,
       "⚠️ AX 插入后字段无法读取，无法确认是否送达，不再粘贴",
       std::nullopt},
      {"set unanswered in time, the text shown once the application answers",
       [](TextInjectorTest& t) {
         auto field = t.focus("早上好，");
         field->selectedError = AccessibilityError::cannotComplete;
         field->lateReadsAfterSet = 5;
       },
       true, "AX 插入成功且已验证（setSelectedText）", "早上好，你好"},
      {"set unanswered in time, the field unchanged",
       [](TextInjectorTest& t) {
         auto field = t.focus("早上好");
         field->selectedError = AccessibilityError::cannotComplete;
         field->showsInsertion = false;
         field->lateReadsAfterSet = 5;
       },
       false, "AX 注入失败 (selected=4)，字段未变化，降级到粘贴", "早上好"},
      {"set reported, the reads after it unanswered for a while",
       [](TextInjectorTest& t) { t.focus("早上好，")->lateReadsAfterSet = 5; }, true,
       "AX 插入成功且已验证（setSelectedText）", "早上好，你好"},
      {"the field changed, not to the text: taken in a form of its own, never typed twice",
       [](TextInjectorTest& t) {
         auto field = t.focus("早上好");
         field->showsInsertion = false;
         field->replacesWith = "早上好你";
       },
       true, "AX 插入后字段已变化，但内容与插入的文字不完全一致，不再粘贴", "早上好你"},
      {"the text stood before the caret already and nothing changed",
       [](TextInjectorTest& t) { t.focus("早上你好")->showsInsertion = false; }, false,
       "AX 返回成功但文本未变化，降级到粘贴", "早上你好"},
      {"a selection of the same length replaced",
       [](TextInjectorTest& t) {
         t.focus("早上旧的")->selection = AccessibleRange{2, 2};
       },
       true, "AX 插入成功且已验证（setSelectedText）", "早上你好"},
      {"a selection in the middle replaced",
       [](TextInjectorTest& t) {
         t.focus("早上旧的晚上")->selection = AccessibleRange{2, 2};
       },
       true, "AX 插入成功且已验证（setSelectedText）", "早上你好晚上"},
      {"an element that takes no text, e.g. a terminal",
       [](TextInjectorTest& t) { t.focus("$ ls")->settable = false; }, false,
       "AX 注入失败 (selected=3)，字段已有内容，不整体替换，降级到粘贴", "$ ls"},
      {"selected text refused, empty field takes the value",
       [](TextInjectorTest& t) { t.focus("")->selectedError = AccessibilityError::unsupported; },
       true, "AX 插入成功（setValue）", "你好"},
      {"both refused",
       [](TextInjectorTest& t) {
         auto field = t.focus(std::nullopt);
         field->selectedError = AccessibilityError::unsupported;
         field->valueError = AccessibilityError::failure;
       },
       false, "AX 注入失败 (selected=3, value=1)，降级到粘贴", std::nullopt},
      {"selected text refused, the user's text is kept",
       [](TextInjectorTest& t) { t.focus("草稿")->selectedError = AccessibilityError::failure; },
       false, "AX 注入失败 (selected=1)，字段已有内容，不整体替换，降级到粘贴", "草稿"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    logs.clear();
    workspace.front(editor);
    accessibility.application = std::make_shared<ScriptedApplication>();
    c.setUp(*this);

    // Each case with an injector of its own: no paste of an earlier case is under way.
    TextInjector own;
    own.inject("你好");
    // A field that does not show the text at once is read again for a while.
    ASSERT_TRUE(test::waitUntil([&] { return own.isPasting() || !own.isTyping(); }, 10s));
    EXPECT_EQ(pasted(), !c.inserted);
    const QStringList expectedLines =
        c.line.isEmpty() ? QStringList() : QStringList{"[TextInjector] " + c.line};
    QStringList lines = injectorLines();
    lines.removeAll("[TextInjector] 模拟粘贴注入文字");
    EXPECT_EQ(lines, expectedLines);
    if (auto* field = dynamic_cast<ScriptedField*>(accessibility.application->focused.get())) {
      EXPECT_EQ(field->value, c.valueAfter);
      EXPECT_FALSE(field->settable && journal.contains("get text"))
          << "the whole text is never read";
    }
  }
}

TEST_F(TextInjectorTest, LongFieldIsReadOnlyAroundTheCaret) {
  // The caret at the end, in the middle, and a large selection.
  const QString document = QString(200000, u'字');
  const QString text = QStringLiteral("你好，世界。");
  for (const auto selection :
       {std::optional<AccessibleRange>{}, std::optional<AccessibleRange>{{100000, 0}},
        std::optional<AccessibleRange>{{1000, 150000}}}) {
    SCOPED_TRACE(selection ? selection->location : -1);
    journal.clear();
    logs.clear();
    auto field = focus(document);
    field->selection = selection;
    EXPECT_TRUE(QCoro::waitFor(injector.insertViaAccessibility(text)));
    EXPECT_EQ(injectorLines(),
              QStringList{"[TextInjector] AX 插入成功且已验证（setSelectedText）"});
    EXPECT_FALSE(journal.contains("get text"));
    EXPECT_LE(field->longestRead, 3 * text.size() + 3);
  }
  // A terminal: nothing of its text is read.
  journal.clear();
  auto terminal = focus(document);
  terminal->settable = false;
  EXPECT_FALSE(QCoro::waitFor(injector.insertViaAccessibility(text)));
  EXPECT_EQ(terminal->longestRead, 0);
  EXPECT_FALSE(journal.contains("set selectedText"));
}

TEST_F(TextInjectorTest, StringAttributeIsTheTextOfASuccessfulRead) {
  // The whole and the selected text differ, and a failed read still fills in its answer.
  struct Answering : AccessibleElement {
    AccessibilityError error = AccessibilityError::success;
    AccessibilityError text(QString& out) override {
      out = QStringLiteral("全文");
      return error;
    }
    AccessibilityError selectedText(QString& out) override {
      out = QStringLiteral("选中");
      return error;
    }
  };
  const std::pair<TextInjector::TextRead, QString> reads[] = {
      {&AccessibleElement::text, QStringLiteral("全文")},
      {&AccessibleElement::selectedText, QStringLiteral("选中")},
  };
  for (const auto& [read, text] : reads) {
    SCOPED_TRACE(text.toStdString());
    Answering element;
    EXPECT_EQ(TextInjector::stringAttribute(element, read), text);
    for (const auto error : {AccessibilityError::cannotComplete, AccessibilityError::noValue}) {
      element.error = error;
      EXPECT_EQ(TextInjector::stringAttribute(element, read), std::nullopt) << int(error);
    }
    AccessibleElement offersNoText;
    EXPECT_EQ(TextInjector::stringAttribute(offersNoText, read), std::nullopt);
  }
}

TEST_F(TextInjectorTest, ElectronApplicationsArePastedWithoutAccessibility) {
  QTemporaryDir folders;
  const auto folderWith = [&](const QString& name, const QStringList& entries) {
    const QString path = folders.path() + "/" + name;
    QDir().mkpath(path);
    for (const QString& entry : entries) {
      QFile file(path + "/" + entry);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return path;
  };
  struct Case {
    const char* what;
    RunningApplication application;
    bool electron;
  };
  const Case cases[] = {
      {"listed window class", {11, "Code", "something", {}}, true},
      {"listed executable", {12, "Some-app", "slack", {}}, true},
      {"window class differs in case", {13, "CODE", "editor", {}}, false},
      {"CEF beside the executable",
       {14, "Player", "player", folderWith("cef", {"player", "LIBCEF.so", "icudtl.dat"})},
       true},
      {"Electron beside the executable",
       {15, "Notes", "notes", folderWith("electron", {"notes", "Electron Framework"})},
       true},
      {"Chromium beside the executable",
       {16, "Browser", "browser", folderWith("chromium", {"Chromium-resources.pak"})},
       true},
      {"an ordinary folder",
       {17, "Tool", "tool", folderWith("plain", {"tool", "libfoo.so"})},
       false},
      {"a folder that cannot be listed", {18, "Gone", "gone", folders.path() + "/missing"}, false},
      {"no folder of its own", {19, "Shared", "shared", {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    workspace.front(c.application);
    EXPECT_EQ(injector.isElectronApp(c.application.processIdentifier), c.electron);
  }
  EXPECT_FALSE(injector.isElectronApp(999)) << "a process without a window";

  journal.clear();
  workspace.front(cases[0].application);
  focus("");
  EXPECT_FALSE(QCoro::waitFor(injector.insertViaAccessibility("你好")));
  EXPECT_EQ(injectorLines(),
            QStringList{"[TextInjector] 检测到 Electron/CEF 应用，跳过 AX 直接走粘贴"});
  EXPECT_EQ(journal, QStringList{"frontmost"}) << "no accessibility call";
}

TEST_F(TextInjectorTest, HeldModifiersAreReleasedBeforeThePasteKey) {
  struct Case {
    const char* what;
    std::uint64_t held;
    RunningApplication frontmost;
    QStringList keys;
  };
  // "event loop": a timer that was due when the keys began; it runs in the pause before the V
  // press, as the pauses are waited on the event loop.
  const RunningApplication terminal{300, "Lxterminal", "lxterminal", {}};
  const Case cases[] = {
      {"nothing held", 0, editor, {"event loop", "down v+ctrl", "up v+ctrl"}},
      {"Shift held",
       ModifierFlag::shift,
       editor,
       {"up 56", "up 60", "event loop", "down v+ctrl", "up v+ctrl"}},
      {"every modifier held",
       ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command |
           ModifierFlag::capsLock | ModifierFlag::function,
       editor,
       {"up 56", "up 60", "up 59", "up 62", "up 58", "up 61", "up 55", "up 54", "event loop",
        "down v+ctrl", "up v+ctrl"}},
      {"a terminal", 0, terminal, {"event loop", "down v+ctrl+shift", "up v+ctrl+shift"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    held.flags = c.held;
    workspace.front(c.frontmost);
    QTimer::singleShot(0, [] { journal << "event loop"; });
    QCoro::waitFor(injector.postCommandV());
    QStringList sent = journal.filter(QRegularExpression("^(up|down) |^event loop$"));
    for (QString& key : sent) key = key.section(" pasting", 0, 0);
    EXPECT_EQ(sent, c.keys);
  }
}

TEST_F(TextInjectorTest, PasteRestoresEveryItemAndFormat) {
  const std::vector<PasteboardItem> mine = {
      PasteboardItem{{{"text/plain", "原来的"}, {"text/html", "<b>原来的</b>"}}},
      PasteboardItem{{{"image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0", 10)}}},
  };
  pasteboard.content = mine;
  held.flags = ModifierFlag::shift;

  injector.pasteText("你好\n👋");
  EXPECT_TRUE(injector.isPasting());
  EXPECT_EQ(pasteboard.content.size(), 1u);
  EXPECT_EQ(textOf(pasteboard.content), "你好\n👋");
  EXPECT_EQ(injectorLines(), QStringList{"[TextInjector] 模拟粘贴注入文字"});
  EXPECT_FALSE(journal.contains("up 56")) << "the keys wait for the event loop";

  ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 3s));
  EXPECT_EQ(pasteboard.content, mine);
  // The text and the user's contents each put in place of what the pasteboard held, never after
  // emptying it: a clipboard manager takes over an emptied clipboard.
  EXPECT_EQ(journal, (QStringList{"frontmost", "pasteboard read", "pasteboard text 你好\n👋",
                                  "up 56", "up 60", "frontmost", "down v+ctrl pasting 你好\n👋",
                                  "up v+ctrl", "pasteboard write 原来的"}));
  EXPECT_EQ(keys.boundKeysReleased, 1) << "a key bound for the paste is given back";
  EXPECT_EQ(injectorLines(), QStringList{"[TextInjector] 模拟粘贴注入文字"});
}

TEST_F(TextInjectorTest, FormatsThatDidNotComeInTimeAreNamed) {
  pasteboard.content = {PasteboardItem{{{"text/plain", "原来的"}}}};
  pasteboard.missingFormats = {"image/png", "text/html"};
  injector.pasteText("你好");
  ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 3s));
  EXPECT_EQ(textOf(pasteboard.content), "原来的");
  EXPECT_EQ(injectorLines(),
            (QStringList{"[TextInjector] 剪贴板内容未能及时读取，以下格式不会恢复: image/png, "
                         "text/html",
                         "[TextInjector] 模拟粘贴注入文字"}));
}

TEST_F(TextInjectorTest, EmptyPasteboardIsEmptyAgain) {
  injector.pasteText("你好");
  ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 3s));
  EXPECT_TRUE(pasteboard.content.empty());
  EXPECT_EQ(journal.count("pasteboard clear"), 1);
  EXPECT_FALSE(journal.filter("pasteboard write").size());
}

TEST_F(TextInjectorTest, PasteDuringAnotherKeepsTheUsersPasteboard) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  pasteboard.content = mine;
  // The target reads the first text only when told, below: the second paste comes while the
  // first waits for it.
  pasteboard.targetReadsAfter = std::nullopt;
  injector.pasteText("一");
  ASSERT_TRUE(test::waitUntil([&] { return journal.contains("down v+ctrl pasting 一"); }, 30s));
  ASSERT_TRUE(injector.isPasting());
  injector.pasteText("二");
  pasteboard.targetReadsAfter = 0ms;
  pasteboard.targetRead << textOf(pasteboard.content);
  pasteboard.reads.push_back({ScriptedPasteboard::target, std::chrono::steady_clock::now()});
  ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 5s));
  EXPECT_EQ(pasteboard.content, mine);
  EXPECT_EQ(journal.count("pasteboard read"), 1) << "the second paste took no snapshot";
  EXPECT_EQ(journal.filter("pasting").join("; "), "down v+ctrl pasting 一; down v+ctrl pasting 二");
  EXPECT_EQ(pasteboard.targetRead.join("; "), "一; 二");
  EXPECT_EQ(journal.filter("pasteboard write").size(), 1);
  EXPECT_EQ(journal.back(), "pasteboard write 原来的") << "restored after the last paste";
}

TEST_F(TextInjectorTest, BackToBackPastesWaitUntilTheTargetReadTheTextBefore) {
  // The target asks for the pasteboard only some time after the paste key, here later than the
  // fixed restore time of old: a text put on it before that, or the user's own contents put back,
  // would be pasted in place of the dictation.
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  for (const auto readAfter : {0ms, 1200ms}) {
    SCOPED_TRACE(readAfter.count());
    journal.clear();
    keys.pressedAt.clear();
    pasteboard.putAt.clear();
    pasteboard.targetRead.clear();
    pasteboard.content = mine;
    pasteboard.targetReadsAfter = readAfter;

    for (const QString text : {"一", "二", "三"}) injector.pasteText(text);
    EXPECT_EQ(textOf(pasteboard.content), "一") << "the first text goes on at once";
    ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 10s));

    EXPECT_EQ(journal.filter("pasting").join("; "),
              "down v+ctrl pasting 一; down v+ctrl pasting 二; down v+ctrl pasting 三");
    EXPECT_EQ(pasteboard.targetRead.join("; "), "一; 二; 三");
    EXPECT_EQ(journal.count("pasteboard read"), 1) << "one snapshot";
    EXPECT_EQ(journal.filter("pasteboard write").size(), 1) << "one restore";
    EXPECT_EQ(journal.back(), "pasteboard write 原来的");
    EXPECT_EQ(pasteboard.content, mine);
    // Each text goes on once the one before was read.
    for (const auto& [before, next] : {std::pair<QString, QString>{"一", "二"}, {"二", "三"}}) {
      SCOPED_TRACE(next.toStdString());
      EXPECT_GE(pasteboard.putAt[next] - keys.pressedAt[before], readAfter.count());
    }
    EXPECT_FALSE(logs.lines().join("\n").contains("未能送达"));
  }
}

// The application a text was pasted into does not read it, and a second text follows: how long
// the second waits depends on what is known of that application. One that answered the ask sent
// after its keys has taken them in, and reads nothing (a button) when it has not read the bound
// after its answer; one that cannot be asked may be anything, and holds nothing back; one that
// was asked and has not answered is stopped or busy, and the second waits for it. Once the focus is
// on another window, that window's text goes at once. The first is reported once; the second
// arrives; the user's contents come back.
TEST_F(TextInjectorTest, EachWayAnUnreadPasteEnds) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  struct Case {
    const char* what;
    bool takesAsk;
    std::optional<std::chrono::milliseconds> answersAfter;
    bool focusMoves;  // to another window, where the second text is dictated
    // When the second text goes on, after the first paste key: at least, and before.
    qint64 from;
    qint64 before;
  };
  const qint64 bound = TextInjector::readBound.count();
  const Case cases[] = {
      {"answers at once, reads nothing (a button)", true, 0ms, false, bound, bound + 1000},
      {"busy, answers 7 s after its keys", true, 7000ms, false, 7000 + bound, 7000 + bound + 1000},
      {"takes no ask", false, std::nullopt, false, bound, bound + 1000},
      {"the focus moves on to another window", true, std::nullopt, true, 300, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A clipboard watcher reads every text: that is no paste.
    startCase(mine, 200ms);
    pasteboard.takesAsk = c.takesAsk;
    pasteboard.answersAfter = c.answersAfter;
    // An injector of its own: a text the case before left unread is not in its way.
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return keys.pressedAt.count("一"); }, 10s));
    test::spinFor(300ms);
    pasteboard.targetReadsAfter = 0ms;
    if (c.focusMoves) {
      // The other window answers.
      pasteboard.focused = ScriptedPasteboard::other;
      pasteboard.answersAfter = 0ms;
    }
    own.pasteText("二");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 30s));
    EXPECT_EQ(pasteboard.targetRead.join("; "), "二");
    const qint64 secondAfter = pasteboard.putAt["二"] - keys.pressedAt["一"];
    EXPECT_GE(secondAfter, c.from);
    EXPECT_LT(secondAfter, c.before);
    EXPECT_EQ(pasteboard.content, mine);
    // Said once it is known, before the second goes on.
    EXPECT_EQ(injectorLines(), (QStringList{"[TextInjector] 模拟粘贴注入文字",
                                            "[TextInjector] ⚠️ "
                                            "粘贴的文字没有被任何应用读取，未能送达",
                                            "[TextInjector] 模拟粘贴注入文字"}));
  }
}

TEST_F(TextInjectorTest, OnlyTheFocusedApplicationsReadAfterTheKeysEndsTheWait) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> watcherReadsAfter;
    std::optional<std::chrono::milliseconds> targetReadsAfter;
    std::optional<quint64> focused;
    qint64 restoredAfter;  // at least, from the V press; -1: the dictation is left
    std::vector<std::pair<std::chrono::milliseconds, bool>> laterRequests = {};
    RunningApplication frontmost = editor;
    // Built on a browser engine, its page at work this long from before the keys.
    std::optional<std::chrono::milliseconds> pageAtWork = {};
  };
  // Built on Chromium: its engine reads the text as its window takes the keys, its page when it
  // pastes.
  const RunningApplication browser{101, QStringLiteral("Browser"), QStringLiteral("browser"), {}};
  workspace.pagesOf[browser.processIdentifier] = {201};
  const Case cases[] = {
      // Reads at once: the user's contents come back no earlier than the restore delay.
      {"target reads at once", std::nullopt, 0ms, ScriptedPasteboard::target,
       TextInjector::restoreDelay.count()},
      {"watcher reads before the keys", 0ms, 1200ms, ScriptedPasteboard::target, 1200},
      {"watcher reads after the keys, before the target", 150ms, 1500ms, ScriptedPasteboard::target,
       1500},
      // Whose the window with the focus is cannot be told: no read shows that the target has
      // its text, so the user's contents are never put back.
      {"focus unknown", 150ms, 1500ms, std::nullopt, -1},
      // It asks again: the user's contents come back once it has been quiet for the margin.
      {"target asks again every 0.4 s until 2.8 s",
       std::nullopt,
       0ms,
       ScriptedPasteboard::target,
       2800 + TextInjector::quietMargin.count(),
       {{400ms, false},
        {800ms, false},
        {1200ms, true},
        {1600ms, false},
        {2000ms, true},
        {2400ms, false},
        {2800ms, false}}},
      {"its page reads 3.5 s after the keys",
       std::nullopt,
       0ms,
       ScriptedPasteboard::target,
       3500 + TextInjector::quietMargin.count(),
       {{3500ms, true}},
       browser,
       // At work until it has pasted, and a while after.
       8000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    journal.clear();
    logs.clear();
    pasteboard.putAt.clear();
    pasteboard.content = mine;
    pasteboard.watcherReadsAfter = c.watcherReadsAfter;
    pasteboard.targetReadsAfter = c.targetReadsAfter;
    pasteboard.focused = c.focused;
    pasteboard.laterRequests = c.laterRequests;
    pasteboard.engine = c.pageAtWork.has_value();
    workspace.processes.clear();
    if (c.pageAtWork) workspace.atWork(201, *c.pageAtWork);
    workspace.front(c.frontmost);
    injector.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return !injector.isPasting(); }, 10s));
    EXPECT_FALSE(logs.lines().join("\n").contains("未能送达"));
    if (c.restoredAfter < 0) {
      EXPECT_EQ(textOf(pasteboard.content), "一");
      EXPECT_GE(pasteboard.clock.elapsed() - keys.pressedAt["一"], TextInjector::readBound.count());
      EXPECT_TRUE(
          injectorLines().contains("[TextInjector] ⚠️ "
                                   "文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复"));
      continue;
    }
    EXPECT_EQ(pasteboard.content, mine);
    // Whole milliseconds: the keys are marked just before they are sent.
    EXPECT_GE(pasteboard.putAt["原来的"] - keys.pressedAt["一"], c.restoredAfter - 1);
  }
}

// The application the first text was pasted into has not read it when the wait for it ends (it
// is stopped, its paste key waiting in its queue): the text stays on the pasteboard for that late
// read, and a second dictation, come during the wait or after it, waits behind it while that
// application keeps the focus. Put on the pasteboard, it would be what both paste keys read.
TEST_F(TextInjectorTest, TextNotReadInTimeKeepsThePasteboardForItsLateRead) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  const QString notDelivered =
      "[TextInjector] ⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达";
  enum class Then { readsLate, readsAfterTheHold, focusMoves, nothing };
  struct Case {
    const char* what;
    std::chrono::milliseconds gap;  // from the first text to the second
    Then then;                      // at `at` after the first paste key
    std::chrono::milliseconds at;
    QString targetRead;
    QString left;  // on the pasteboard at the end
  };
  const Case cases[] = {
      {"read late, second text during the wait", 300ms, Then::readsLate, 6500ms, "一; 二",
       "原来的"},
      // The second comes after the first wait ended with the dictation left: the user's
      // contents taken before it are still the ones put back.
      {"read late, second text after the wait", 5500ms, Then::readsLate, 7000ms, "一; 二",
       "原来的"},
      {"the focus moves to another application", 300ms, Then::focusMoves, 6500ms, "", "一"},
      {"never read, the focus stays", 300ms, Then::nothing, 0ms, "", "一"},
      // Said then to be left, not lost; once read, the user's contents come back.
      {"read once the hold has ended", 300ms, Then::readsAfterTheHold,
       TextInjector::readBound + TextInjector::unreadHoldBound + 1500ms, "一", "原来的"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(mine, 100ms);
    // Asked after its keys, it never answers: it is stopped.
    pasteboard.takesAsk = true;
    TextInjector own;

    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return keys.pressedAt.count("一"); }, 10s));
    QObject events;
    const auto firstKeyAt = std::chrono::milliseconds(keys.pressedAt["一"]);
    const auto after = [&](std::chrono::milliseconds since, std::function<void()> event) {
      const auto now = std::chrono::milliseconds(pasteboard.clock.elapsed());
      QTimer::singleShot(std::max(0ms, firstKeyAt + since - now), &events, std::move(event));
    };
    bool secondCame = false;
    after(c.gap, [&] {
      pasteboard.targetReadsAfter = 0ms;
      own.pasteText("二");
      secondCame = true;
    });
    qint64 lateReadAt = 0;
    if (c.then == Then::readsLate || c.then == Then::readsAfterTheHold) {
      after(c.at, [&] {
        lateReadAt = pasteboard.clock.elapsed();
        pasteboard.resumes();
        pasteboard.readsNow();
      });
    } else if (c.then == Then::focusMoves) {
      after(c.at, [&] { pasteboard.focused = ScriptedPasteboard::other; });
    }
    ASSERT_TRUE(test::waitUntil([&] { return secondCame && !own.isPasting(); }, 40s));
    if (c.then == Then::readsAfterTheHold) {
      EXPECT_TRUE(test::waitUntil([&] { return textOf(pasteboard.content) == c.left; }, 20s));
    }

    EXPECT_EQ(pasteboard.targetRead.join("; "), c.targetRead);
    EXPECT_EQ(textOf(pasteboard.content), c.left);
    const QStringList lines = injectorLines();
    // It may still be read: never said lost, said left on the pasteboard.
    EXPECT_EQ(
        lines.count(
            "[TextInjector] ⚠️ 粘贴的文字没有被任何应用读取，未能送达"),
        0);
    EXPECT_EQ(lines.count("[TextInjector] ⚠️ "
                          "文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复"),
              c.then == Then::readsLate ? 0 : 1);
    EXPECT_EQ(lines.count("[TextInjector] 留在剪贴板上的文字已被应用读取（迟于等待时限）"),
              c.then == Then::readsAfterTheHold ? 1 : 0);
    if (c.then == Then::readsLate) {
      EXPECT_GE(pasteboard.putAt["二"], lateReadAt);
      EXPECT_FALSE(lines.contains(notDelivered));
    } else {
      EXPECT_FALSE(keys.pressedAt.count("二")) << "the second text never went on";
      EXPECT_EQ(lines.count(notDelivered), 1) << lines.join("\n").toStdString();
      EXPECT_EQ(journal.filter("pasteboard write").size(),
                c.then == Then::readsAfterTheHold ? 1 : 0)
          << "put back only once read";
    }
    if (c.then == Then::nothing) {
      EXPECT_GE(pasteboard.clock.elapsed() - firstKeyAt.count(),
                (TextInjector::readBound + TextInjector::unreadHoldBound).count());
    }
  }
}

// The person copies something while a dictation's paste waits (after its read, before the user's
// contents come back), or between two dictations in a row: their copy is what the clipboard holds
// at the end, never the older contents taken before.
TEST_F(TextInjectorTest, WhatThePersonCopiesDuringAPasteStays) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  const std::vector<PasteboardItem> copied = {PasteboardItem{{{"text/plain", "新复制的"}}}};
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "a second dictation follows" : "one dictation");
    startCase(mine, 100ms);
    pasteboard.targetReadsAfter = 0ms;
    TextInjector own;
    own.pasteText("一");
    if (second) own.pasteText("二");
    ASSERT_TRUE(test::waitUntil([&] { return keys.pressedAt.count("一"); }, 10s));
    test::spinFor(500ms);
    pasteboard.copiedElsewhere(copied);
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    EXPECT_EQ(pasteboard.targetRead.join("; "), second ? "一; 二" : "一");
    EXPECT_EQ(pasteboard.content, copied);
    EXPECT_EQ(journal.filter("pasteboard write 原来的").size(), 0);
    EXPECT_EQ(journal.count("pasteboard read"), second ? 2 : 1);
  }
}

// A text left unread on the pasteboard, then a later paste that is read: what comes back is the
// user's contents from before the first text, unless the user has put something new on the
// pasteboard meanwhile.
TEST_F(TextInjectorTest, ALaterPastePutsBackTheUsersContentsNotAnEarlierDictation) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  const std::vector<PasteboardItem> copied = {PasteboardItem{{{"text/plain", "新复制的"}}}};
  for (const bool copiedMeanwhile : {false, true}) {
    SCOPED_TRACE(copiedMeanwhile ? "the user copied something meanwhile" : "nothing copied");
    // A window that cannot be asked: the text it did not read stays.
    startCase(mine, 100ms);
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    ASSERT_EQ(textOf(pasteboard.content), "一");
    if (copiedMeanwhile) pasteboard.writeObjects(copied);
    pasteboard.targetReadsAfter = 0ms;
    own.pasteText("二");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    EXPECT_EQ(pasteboard.targetRead.join("; "), "二");
    EXPECT_EQ(pasteboard.content, copiedMeanwhile ? copied : mine);
    EXPECT_EQ(journal.count("pasteboard read"), copiedMeanwhile ? 2 : 1);
  }
}

// The input focus is on no window: the keys go nowhere, and nobody is waited for.
TEST_F(TextInjectorTest, KeysToNoWindowAreReportedOnceAndTheUsersContentsComeBack) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  startCase(mine, 100ms);
  pasteboard.focused = Pasteboard::noWindow;
  TextInjector own;
  own.pasteText("一");
  own.pasteText("二");
  ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 40s));
  EXPECT_EQ(journal.filter("pasting").join("; "), "down v+ctrl pasting 一; down v+ctrl pasting 二");
  EXPECT_EQ(pasteboard.content, mine);
  const QString notRead =
      "[TextInjector] ⚠️ 粘贴的文字没有被任何应用读取，未能送达";
  EXPECT_EQ(injectorLines(), (QStringList{"[TextInjector] 模拟粘贴注入文字", notRead,
                                          "[TextInjector] 模拟粘贴注入文字", notRead}));
}

// A text left on the pasteboard (its window cannot be asked and has not read it), then one thing
// more: whatever it is, the user's contents come back, unless the user copied something newer.
TEST_F(TextInjectorTest, TheUsersContentsComeBackAfterALeftTextWhateverComesNext) {
  const std::vector<PasteboardItem> mine = {
      PasteboardItem{{{"text/plain", "原来的"}, {"text/html", "<b>原来的</b>"}}}};
  const std::vector<PasteboardItem> copied = {PasteboardItem{{{"text/plain", "新复制的"}}}};
  const RunningApplication xterm{301, QStringLiteral("XTerm"), QStringLiteral("xterm"), {}};
  const RunningApplication ourselves{
      QCoreApplication::applicationPid(), QStringLiteral("Tolvane"), QStringLiteral("tolvane"), {}};
  struct Case {
    const char* what;
    std::function<void(TextInjectorTest&, TextInjector&)> next;
    std::vector<PasteboardItem> expected;
    QString line;  // said of what came next
  };
  const Case cases[] = {
      {"its window reads it late",
       [](TextInjectorTest& t, TextInjector&) { t.pasteboard.readsNow(); }, mine,
       "留在剪贴板上的文字已被应用读取（迟于等待时限）"},
      {"a dictation inserted through the accessibility service",
       [](TextInjectorTest& t, TextInjector& own) {
         t.focus("早上好，");
         own.inject("你好");
       },
       mine, "AX 插入成功且已验证（setSelectedText）"},
      {"a dictation into a terminal with no paste key",
       [&](TextInjectorTest& t, TextInjector& own) {
         t.workspace.front(xterm);
         own.inject("你好");
       },
       mine, "⚠️ 该终端没有粘贴剪贴板的快捷键，文字未能送达"},
      {"a dictation into a window of ours that takes no text",
       [&](TextInjectorTest& t, TextInjector& own) {
         t.workspace.front(ourselves);
         own.inject("你好");
       },
       mine, "⚠️ 焦点在本程序不接受文字的控件上，未能送达"},
      {"a dictation pasted and read",
       [](TextInjectorTest& t, TextInjector& own) {
         t.pasteboard.targetReadsAfter = 0ms;
         own.pasteText("二");
       },
       mine, "模拟粘贴注入文字"},
      {"the user copies something, then a dictation is inserted",
       [&](TextInjectorTest& t, TextInjector& own) {
         t.pasteboard.copiedElsewhere(copied);
         t.focus("早上好，");
         own.inject("你好");
       },
       copied, "AX 插入成功且已验证（setSelectedText）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(mine, 100ms);
    accessibility.application = std::make_shared<ScriptedApplication>();
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    ASSERT_EQ(textOf(pasteboard.content), "一");
    logs.clear();
    c.next(*this, own);
    EXPECT_TRUE(test::waitUntil([&] { return pasteboard.content == c.expected; }, 10s))
        << textOf(pasteboard.content).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !own.isTyping(); }, 10s));
    EXPECT_EQ(injectorLines().count("[TextInjector] " + c.line), 1)
        << injectorLines().join("\n").toStdString();
    EXPECT_EQ(journal.filter("pasting").size(), c.line == "模拟粘贴注入文字" ? 2 : 1)
        << "nothing else pasted";
    EXPECT_FALSE(injectorLines().join("\n").contains("没有被任何应用读取"));
  }
}

// A text left for a stopped application the person then left: a dictation elsewhere (inserted
// through the accessibility service, or pasted and read there) leaves that text on the pasteboard,
// which the application pastes once it goes on; the user's contents come back once it has read
// it, or has gone on without for a while.
TEST_F(TextInjectorTest, AStoppedApplicationKeepsItsTextUntilItCanReadItNoMore) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  struct Case {
    const char* what;
    bool pastedElsewhere;
    bool reads;
  };
  const Case cases[] = {
      {"inserted elsewhere, then it reads its text", false, true},
      {"inserted elsewhere, then it goes on without reading", false, false},
      {"pasted elsewhere, then it reads its text", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(mine, 100ms);
    accessibility.application = std::make_shared<ScriptedApplication>();
    pasteboard.takesAsk = true;  // and never answers
    workspace.processes[editor.processIdentifier] = {{}, {}, true};
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return keys.pressedAt.count("一"); }, 10s));
    pasteboard.focused = ScriptedPasteboard::other;
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    if (c.pastedElsewhere) {
      pasteboard.answersAfter = 0ms;
      pasteboard.targetReadsAfter = 0ms;
      own.pasteText("二");
      ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    } else {
      focus("早上好，");
      own.inject("你好");
      ASSERT_TRUE(test::waitUntil([&] { return !own.isTyping(); }, 10s));
    }
    test::spinFor(300ms);
    EXPECT_EQ(textOf(pasteboard.content), "一") << "its own text waits for it";

    workspace.processes[editor.processIdentifier].stopped = false;
    if (c.reads) {
      pasteboard.targetRead << textOf(pasteboard.content);
      pasteboard.reads.push_back(
          {ScriptedPasteboard::target, std::chrono::steady_clock::now(), true});
    }
    EXPECT_TRUE(test::waitUntil([&] { return pasteboard.content == mine; }, 10s))
        << textOf(pasteboard.content).toStdString();
    EXPECT_EQ(pasteboard.targetRead.filter("一").join("; "), c.reads ? "一" : "");
    EXPECT_EQ(
        injectorLines().count("[TextInjector] 留在剪贴板上的文字已被应用读取（迟于等待时限）"),
        c.reads ? 1 : 0);
    EXPECT_FALSE(injectorLines().join("\n").contains("没有被任何应用读取"));
  }
}

// Applications built on a browser engine: the engine reads the text as its window takes the keys,
// a page that got them reads it again when it pastes. Whether a page may still do so is told by
// its processes: one at work or stopped may; once none is, the paste is over.
TEST_F(TextInjectorTest, AnEnginesPageIsWaitedForWhileItMayStillPaste) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  const RunningApplication browser{101, QStringLiteral("Chrome"), QStringLiteral("chrome"), {}};
  const qint64 page = 201;
  const QString pageUnread =
      "[TextInjector] ⚠️ 页面没有读取粘贴的文字，可能未能送达";
  struct Case {
    const char* what;
    std::chrono::milliseconds pageAtWork;  // from before the paste
    std::vector<std::pair<std::chrono::milliseconds, bool>> pageRequests;
    bool reported;
    // The user's contents come back at least this long after the V press; and, where the page
    // read nothing, only once it is no longer at work.
    qint64 restoredAfter;
  };
  const Case cases[] = {
      {"a field of the browser's own (its address bar)",
       0ms,
       {},
       false,
       TextInjector::restoreDelay.count()},
      // On a busy machine: what the bar's suggestions and a page still loading do.
      {"a field of the browser's own, a page at work a while after the keys",
       1000ms,
       {},
       false,
       TextInjector::restoreDelay.count()},
      // At work until it has pasted, and a while after.
      {"its page busy for 3 s, then it pastes",
       8000ms,
       {{3000ms, false}, {3010ms, true}},
       false,
       3010 + TextInjector::quietMargin.count()},
      {"its page at work for 6 s, and the keys dropped",
       6000ms,
       {},
       true,
       TextInjector::restoreDelay.count()},
  };
  workspace.pagesOf[browser.processIdentifier] = {page};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(mine, 100ms);
    workspace.front(browser);
    pasteboard.engine = true;
    pasteboard.targetReadsAfter = 0ms;
    pasteboard.laterRequests = c.pageRequests;
    workspace.atWork(page, c.pageAtWork);
    const qint64 workEnds = pasteboard.clock.elapsed() + c.pageAtWork.count();
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    EXPECT_EQ(pasteboard.content, mine);
    EXPECT_GE(pasteboard.putAt["原来的"] - keys.pressedAt["一"], c.restoredAfter - 1);
    if (c.pageRequests.empty()) {
      EXPECT_GE(pasteboard.putAt["原来的"], workEnds);
    }
    EXPECT_EQ(injectorLines().count(pageUnread), c.reported ? 1 : 0)
        << injectorLines().join("\n").toStdString();
    EXPECT_FALSE(injectorLines().join("\n").contains("已留在剪贴板上"));
  }

  // A stopped page: the next text for its window waits until it has read, never put under its
  // keys (it would paste that one, then its own keys again).
  startCase(mine, 100ms);
  workspace.front(browser);
  pasteboard.engine = true;
  pasteboard.targetReadsAfter = 0ms;
  workspace.processes[page] = {{}, {}, true};
  TextInjector own;
  own.pasteText("一");
  ASSERT_TRUE(test::waitUntil([&] { return keys.pressedAt.count("一"); }, 10s));
  test::spinFor(300ms);
  own.pasteText("二");
  test::spinFor(TextInjector::readBound + 2s);
  EXPECT_FALSE(keys.pressedAt.count("二"));
  EXPECT_EQ(textOf(pasteboard.content), "一");
  workspace.processes[page].stopped = false;
  pasteboard.readsNow();
  ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
  EXPECT_EQ(pasteboard.targetRead.join("; "), "一; 一; 二");
  EXPECT_EQ(pasteboard.content, mine);
  EXPECT_EQ(injectorLines(),
            (QStringList{"[TextInjector] 模拟粘贴注入文字", "[TextInjector] 模拟粘贴注入文字"}));
}

// An application that reads the text as it takes in the keys and pastes only later (its event
// loop busy meanwhile): the user's contents come back once it answers the ask sent at its read
// and has gone quiet, never while it has yet to paste.
TEST_F(TextInjectorTest, AnApplicationThatReadsAtTheKeysAndPastesLaterGetsTheDictation) {
  const std::vector<PasteboardItem> mine = {PasteboardItem{{{"text/plain", "原来的"}}}};
  struct Case {
    const char* what;
    std::chrono::milliseconds pastesAfter;
  };
  const Case cases[] = {
      {"it answers once it has pasted", 2500ms},
      // Its answer and its request come over two connections: either may be seen first.
      {"its paste is seen a moment after its answer", 2600ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(mine, 100ms);
    pasteboard.targetReadsAfter = 0ms;
    pasteboard.laterRequests = {{c.pastesAfter, true}};
    pasteboard.takesAsk = true;
    pasteboard.answersAfter = 2500ms;
    TextInjector own;
    own.pasteText("一");
    ASSERT_TRUE(test::waitUntil([&] { return !own.isPasting(); }, 20s));
    EXPECT_EQ(pasteboard.targetRead.join("; "), "一; 一");
    EXPECT_EQ(pasteboard.content, mine);
    EXPECT_GE(pasteboard.putAt["原来的"] - keys.pressedAt["一"],
              c.pastesAfter.count() + TextInjector::quietMargin.count());
  }
}

}  // namespace
