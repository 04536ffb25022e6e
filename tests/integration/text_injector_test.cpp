// Runs inside tests/support/with-desktop: dictated text typed into real applications (a Qt field,
// a GTK 3 field, a field that takes no accessibility writes, terminals, a browser), each read
// back, with the clipboard owned by another X client and back with it after each test.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

#include <signal.h>

#include "cloud/tolvane_api_service.h"
#include "dictation/text_injector.h"
#include "platform/accessibility.h"
#include "platform/notification_center.h"
#include "platform/pasteboard.h"
#include "platform/synthetic_key_marker.h"
#include "platform/workspace.h"
#include "settings/app_settings.h"
#include "settings/notifications.h"
#include "stores/usage_stats.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/xtest_keyboard.h"

// Xlib's macros clash with Qt and gtest names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

const QString kBin = QStringLiteral(TOLVANE_BIN_DIR);
const QString kSupport = QStringLiteral(TOLVANE_TEST_SUPPORT_DIR);

// What the clipboard offers: target -> bytes.
using Formats = std::map<QString, QByteArray>;

// A 2x2 PNG image.
QByteArray pngImage() {
  return QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAA"
      "AABJRU5ErkJggg==");
}

const Formats kUsersClipboard = {
    {"UTF8_STRING", "用户的剪贴板 ✂️"},
    {"text/html", "<p>用户的<b>剪贴板</b> ✂️</p>"},
    {"image/png", pngImage()},
};

// A child process ended with the test (also one the test stopped).
class Child {
 public:
  ~Child() {
    if (process.state() == QProcess::NotRunning) return;
    ::kill(pid_t(process.processId()), SIGCONT);
    process.terminate();
    if (!process.waitForFinished(2000)) {
      process.kill();
      process.waitForFinished(2000);
    }
  }
  // Starts the program and waits until it prints `line` (on its standard output, or on either
  // with `channels` merged).
  bool start(const QString& program, const QStringList& args, const QByteArray& line) {
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessChannelMode(channels);
    process.start();
    return test::waitUntil(
        [&] {
          output += process.readAllStandardOutput();
          return output.contains(line + "\n");
        },
        60s);
  }
  bool printed(const QByteArray& line) {
    output += process.readAllStandardOutput();
    return output.contains(line + "\n");
  }
  qint64 pid() const { return process.processId(); }

  QProcess process;
  QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
  QByteArray output;
};

// An application whose text field has the focus, and what that field holds.
class Target : public Child {
 public:
  explicit Target(const QString& report) : report_(report) {}
  QString text() const {
    QFile file(report_);
    QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    if (probedWithReturn) {
      while (text.startsWith('\n')) text.remove(0, 1);
    }
    return text;
  }
  // The text starts after the line feeds of the Return keys that showed the target was ready.
  bool probedWithReturn = false;
  // The process whose windows get the keys, when it is not the one started.
  qint64 windowProcess = 0;
  bool waitForText(const QString& expected) {
    return test::waitUntil([&] { return text() == expected; }, 20s);
  }
  // Where the target shows a dictation only once the person sent it (the address bar): the keys
  // the person types before each dictation and after it, and whether it has taken the text
  // meanwhile (read it from the clipboard). Elsewhere it has once it shows it.
  std::function<void()> beforeDictation = [] {};
  std::function<void()> afterDictation = [] {};
  std::function<bool(const QString&)> hasTaken = [this](const QString& dictated) {
    return text().contains(dictated);
  };

 private:
  QString report_;
};

// The 32-bit values of a window's property, as Xlib gives them (in longs).
std::vector<unsigned long> windowProperty(Display* display, Window window, const char* name,
                                          Atom type) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* value = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                         &actualType, &format, &count, &after, &value) == Success &&
      value) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<unsigned long*>(value);
      values.assign(longs, longs + count);
    }
    XFree(value);
  }
  return values;
}

// The window with the input focus and the windows it is in, below the root window.
std::vector<Window> focusedWindows(Display* display) {
  const Window root = DefaultRootWindow(display);
  Window window = None;
  int revert = 0;
  XGetInputFocus(display, &window, &revert);
  std::vector<Window> windows;
  for (int depth = 0; window != None && window != PointerRoot && window != root && depth < 16;
       ++depth) {
    windows.push_back(window);
    Window treeRoot = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &treeRoot, &parent, &children, &childCount)) break;
    if (children) XFree(children);
    window = parent;
  }
  return windows;
}

// The process whose window has the input focus (its _NET_WM_PID, or its top-level window's); 0
// when none can be told.
qint64 focusedProcess() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  qint64 pid = 0;
  for (const Window window : focusedWindows(display)) {
    const auto value = windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (value.size() == 1) {
      pid = qint64(value[0]);
      break;
    }
  }
  XCloseDisplay(display);
  return pid;
}

// Whether the input focus is in the window that the window manager made active (its top-level
// window, or one inside it).
bool focusInActiveWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const auto active =
      windowProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  const std::vector<Window> focused = focusedWindows(display);
  XCloseDisplay(display);
  return active.size() == 1 &&
         std::find(focused.begin(), focused.end(), active[0]) != focused.end();
}

// The person clicks into a window of the process: the window manager activates it (as a pager
// asks it to). False when the process has no window the window manager manages.
bool activateWindowOf(qint64 process) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  bool found = false;
  for (const unsigned long window : windowProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    if (windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL) !=
        std::vector<unsigned long>{static_cast<unsigned long>(process)}) {
      continue;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the person's own choice
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    found = true;
    break;
  }
  XCloseDisplay(display);
  return found;
}

// The renderer processes of a browser (its descendants started with --type=renderer).
std::vector<pid_t> renderersOf(pid_t browser) {
  std::map<pid_t, pid_t> parents;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = pid_t(entry.toInt(&number));
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // The parent is the second field after the command name (which may hold spaces).
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) parents[pid] = pid_t(fields[1].toInt());
  }
  std::vector<pid_t> renderers;
  for (const auto& [pid, parent] : parents) {
    bool below = false;
    for (pid_t up = parent; up > 1 && !below; up = parents.count(up) ? parents[up] : 0) {
      below = up == browser;
    }
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (below && command.open(QIODevice::ReadOnly) &&
        command.readAll().contains("--type=renderer")) {
      renderers.push_back(pid);
    }
  }
  return renderers;
}

// The clipboard as another X client reads it; nothing when nobody owns it.
std::optional<Formats> readClipboard() {
  QTemporaryDir dir;
  QProcess dump;
  dump.start(kBin + "/tolvane-test-clipboard", {"dump", dir.path()});
  // Our own process may own the clipboard: keep serving it while the reader asks.
  EXPECT_TRUE(test::waitUntil([&] { return dump.state() == QProcess::NotRunning; }, 10s));
  if (dump.exitCode() == 3) return std::nullopt;
  EXPECT_EQ(dump.exitCode(), 0);
  Formats formats;
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
    if (name == "TARGETS") continue;
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    formats[QUrl::fromPercentEncoding(name.toLatin1())] = file.readAll();
  }
  return formats;
}

// What a command prints, without the line break.
QString outputOf(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted()) {
    ADD_FAILURE() << program.toStdString() << " could not be started ("
                  << process.errorString().toStdString() << ")";
    return {};
  }
  test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Whether the clipboard offers every format of `formats`, byte for byte.
bool clipboardHolds(const Formats& formats) {
  const auto now = readClipboard();
  return now && std::all_of(formats.begin(), formats.end(), [&](const auto& format) {
           return now->count(format.first) && now->at(format.first) == format.second;
         });
}

// What the clipboard's text is; "(none)" when it offers none.
std::string clipboardText() {
  const auto now = readClipboard();
  return now && now->count("UTF8_STRING") ? now->at("UTF8_STRING").toStdString()
                                          : std::string("(none)");
}

// Every format of the user's clipboard is offered again, byte for byte.
void expectUsersClipboard(const Formats& expected) {
  const auto restored = readClipboard();
  ASSERT_TRUE(restored);
  for (const auto& [type, bytes] : expected) {
    EXPECT_EQ(restored->count(type), 1u) << type.toStdString();
    if (restored->count(type)) {
      EXPECT_EQ(restored->at(type), bytes) << type.toStdString();
    }
  }
}

// How the injector says what became of a text.
const QString kPasted = QStringLiteral("[TextInjector] 模拟粘贴注入文字");
const QString kNotRead = QStringLiteral(
    "[TextInjector] ⚠️ 粘贴的文字没有被任何应用读取，未能送达");
const QString kPageNotRead =
    QStringLiteral("[TextInjector] ⚠️ 页面没有读取粘贴的文字，可能未能送达");
const QString kNoPasteKey = QStringLiteral(
    "[TextInjector] ⚠️ 该终端没有粘贴剪贴板的快捷键，文字未能送达");
const QString kHeldBack = QStringLiteral(
    "[TextInjector] ⚠️ 上一段粘贴的文字尚未被读取，本段文字未能送达");
const QString kLeft = QStringLiteral(
    "[TextInjector] ⚠️ "
    "文字已留在剪贴板上，可手动粘贴；原剪贴板内容未恢复");
const QString kReadLate =
    QStringLiteral("[TextInjector] 留在剪贴板上的文字已被应用读取（迟于等待时限）");

class TextInjectorDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under with-desktop";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // What an earlier test left on the clipboard (restored by us, so ours) goes.
    QGuiApplication::clipboard()->clear();
    test::spinFor(50ms);
  }
  // A test that put the person's clipboard in place leaves it back, once no paste is under way.
  void TearDown() override {
    if (!usersClipboard_) return;
    waitForPaste();
    expectUsersClipboard(*usersClipboard_);
    owners_.clear();
  }

  // The whole screen as it stands, to build/screenshots/<name>.png for review.
  static void screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(TOLVANE_SCREENSHOTS_DIR));
    QProcess import;
    import.start("import",
                 {"-window", "root", QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/%1.png").arg(name)});
    test::waitUntil([&] { return import.state() == QProcess::NotRunning; }, 10s);
  }

  // Starts a target and waits until its window is the frontmost one and has the input focus
  // and, for a target on the accessibility bus, until the bus shows its focused field.
  std::unique_ptr<Target> start(const QString& program, QStringList args, bool accessible) {
    auto target = std::make_unique<Target>(dir.filePath(QStringLiteral("report%1").arg(++count_)));
    target->process.setProcessEnvironment(targetEnvironment);
    for (QString& arg : args)
      arg.replace("@REPORT@", dir.filePath(QStringLiteral("report%1").arg(count_)));
    if (!target->start(program, args, "ready")) {
      ADD_FAILURE() << program.toStdString() << " did not come up";
      return nullptr;
    }
    EXPECT_TRUE(test::waitUntil(
        [&] {
          const auto front = Workspace::shared().frontmostApplication();
          return front && front->processIdentifier == target->pid();
        },
        10s))
        << "not frontmost";
    EXPECT_TRUE(test::waitUntil([&] { return focusedProcess() == target->pid(); }, 10s))
        << "no input focus";
    if (accessible) {
      EXPECT_TRUE(test::waitUntil(
          [&] {
            AccessibleElementRef focused;
            return Accessibility::shared()
                       .applicationElement(target->pid())
                       ->focusedElement(focused) == AccessibilityError::success;
          },
          10s))
          << "not on the accessibility bus";
    }
    return target;
  }

  // A Qt field (or button) on the accessibility bus, unless `extra` holds --off-bus.
  std::unique_ptr<Target> qtField(QStringList extra = {}) {
    return start(kBin + "/tolvane-test-text-target", QStringList{"--report", "@REPORT@"} + extra,
                 !extra.contains("--off-bus"));
  }
  std::unique_ptr<Target> gtkField(bool accessible = true, QStringList extra = {}) {
    return start("/usr/bin/python3",
                 QStringList{kSupport + "/gtk_text_target.py", "@REPORT@"} + extra, accessible);
  }

  // Chromium with a page whose text area has the focus; returned once its window is frontmost
  // and the text area has taken a key typed into it. (A page may show the focus well before it
  // gets to its keys, and drop those: Shift, which types nothing, tells when it does.)
  std::unique_ptr<Target> chromium(QStringList extra = {}) {
    const QString report = dir.filePath(QStringLiteral("chromium%1").arg(++count_));
    auto target = std::make_unique<Target>(report);
    target->process.setProcessEnvironment(targetEnvironment);
    if (!target->start("/usr/bin/python3",
                       QStringList{kSupport + "/chromium_text_target.py", report} + extra,
                       "focused")) {
      ADD_FAILURE() << "Chromium did not come up: " << target->output.toStdString();
      return nullptr;
    }
    const qint64 browser = QString::fromLatin1(target->output)
                               .section(QLatin1Char('\n'), 0, 0)
                               .section(QLatin1Char(' '), 1)
                               .toLongLong();
    EXPECT_TRUE(test::waitUntil(
        [&] {
          const auto front = Workspace::shared().frontmostApplication();
          return front && front->processIdentifier == browser;
        },
        20s))
        << "not frontmost";
    if (!tapUntilTaken(KEY_LEFTSHIFT, [&] { return target->printed("ready"); })) {
      ADD_FAILURE() << "the page took no key: " << target->output.toStdString();
      return nullptr;
    }
    target->windowProcess = browser;
    return target;
  }

  // Chromium's address bar: Control+L takes the person there before each dictation, and Return
  // sends what it holds as a search after it, which the target's server gets: the target's text
  // is what the searches held. The bar has taken a dictation once it read it from the clipboard.
  std::unique_ptr<Target> addressBar() {
    auto target = chromium({"--address-bar"});
    if (!target) return nullptr;
    target->beforeDictation = [] { typeKeys({KEY_LEFTCTRL, KEY_L}); };
    target->afterDictation = [] { typeKeys({KEY_ENTER}); };
    target->hasTaken = [](const QString&) {
      const auto reads = Pasteboard::shared().stringReads();
      return std::any_of(reads.begin(), reads.end(),
                         [](const PasteboardRead& read) { return read.text; });
    };
    return target;
  }

  // A window that takes the keys, reads nothing on a paste and cannot be asked whether it
  // responds (it offers no _NET_WM_PING): xmessage. Its text stays empty.
  std::unique_ptr<Target> xmessage() {
    auto target =
        std::make_unique<Target>(dir.filePath(QStringLiteral("xmessage%1").arg(++count_)));
    target->process.setProgram("xmessage");
    target->process.setArguments({"-center", "Tolvane"});
    target->process.start();
    // It names no process on its window: the X server tells whose it is.
    if (!test::waitUntil(
            [&] {
              const auto front = Workspace::shared().frontmostApplication();
              return front && front->processIdentifier == target->pid() && focusInActiveWindow();
            },
            60s)) {
      ADD_FAILURE() << "xmessage did not come up with the input focus";
      return nullptr;
    }
    return target;
  }

  // A terminal whose shell copies whatever it receives into the report file, unechoed and
  // unbuffered; returned once the terminal is frontmost and has handled a key typed into it.
  // (Its window shows, and its shell runs, well before it gets to its keys on a busy machine: a
  // paste sent then waits in its queue longer than any paste should.)
  enum class Terminal { lxterminal, alacritty, xterm };
  std::unique_ptr<Target> terminal(Terminal kind = Terminal::lxterminal) {
    const QString report = dir.filePath(QStringLiteral("terminal%1").arg(++count_));
    const QString script = report + ".sh";
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("stty -icanon -echo min 1\n: > '%1.started'\nIFS= read -r _\n"
                              ": > '%1'\nexec cat >> '%1'\n")
                   .arg(report)
                   .toUtf8());
    file.close();
    auto target = std::make_unique<Target>(report);
    if (kind == Terminal::lxterminal) {
      target->process.setProgram("lxterminal");
      target->process.setArguments({"--no-remote", "-e", "sh " + script});
    } else if (kind == Terminal::alacritty) {
      target->process.setProgram("alacritty");
      target->process.setArguments({"-e", "sh", script});
    } else {
      target->process.setProgram("xterm");
      target->process.setArguments({"-e", "sh", script});
    }
    target->process.start();
    bool up = test::waitUntil(
        [&] {
          const auto front = Workspace::shared().frontmostApplication();
          return QFile::exists(report + ".started") && front &&
                 front->processIdentifier == target->pid();
        },
        60s);
    // The shell waits for a line: Return, typed on the keyboard, ends it (a later one is read as
    // a line feed, left out of the text).
    target->probedWithReturn = true;
    up = up && tapUntilTaken(KEY_ENTER, [&] { return QFile::exists(report); });
    if (!up) {
      ADD_FAILURE() << "the terminal did not come up";
      return nullptr;
    }
    return target;
  }

  // Keys pressed together on the keyboard, then let go of.
  static void typeKeys(std::initializer_list<unsigned> keys) {
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.openKeyboard());
    for (const unsigned key : keys) keyboard.press(key);
    keyboard.closeKeyboard();
  }

  // Taps the key on the keyboard until `taken` holds, again every 2 s for up to a minute: an
  // application just up may drop keys. True once it holds.
  static bool tapUntilTaken(unsigned key, const std::function<bool()>& taken) {
    test::XTestKeyboard keyboard;
    if (!keyboard.openKeyboard()) return false;
    for (int attempt = 0; attempt < 30 && !taken(); ++attempt) {
      keyboard.tap(key);
      test::waitUntil(taken, 2s);
    }
    keyboard.closeKeyboard();
    return taken();
  }

  // Owns the clipboard from another process with the user's formats, and offers the silent
  // ones without ever sending their data; `slow`: each answer that much after the one before.
  Child* ownClipboard(const Formats& formats, const QStringList& silent = {},
                      std::chrono::milliseconds slow = 0ms) {
    QStringList args{"own"};
    if (slow > 0ms) args << "--slow" << QString::number(slow.count());
    int i = 0;
    for (const auto& [type, bytes] : formats) {
      const QString path = dir.filePath(QStringLiteral("offer%1").arg(++i));
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
      args << type << path;
    }
    for (const QString& type : silent) args << type << "-";
    auto owner = std::make_unique<Child>();
    EXPECT_TRUE(owner->start(kBin + "/tolvane-test-clipboard", args, "owned"));
    usersClipboard_ = formats;
    owners_.push_back(std::move(owner));
    return owners_.back().get();
  }

  // A GTK field off the accessibility bus that has stopped when a dictation comes: returned once
  // the dictation's paste keys went out to it (they wait in its queue until it goes on).
  std::unique_ptr<Target> stoppedFieldWithADictation(const QString& text) {
    auto stopped = gtkField(false, {"--off-bus"});
    if (!stopped) return nullptr;
    ::kill(pid_t(stopped->pid()), SIGSTOP);
    logs.clear();
    forgetAnnouncedKeys();
    TextInjector::shared().inject(text);
    if (!test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 20s)) {
      ADD_FAILURE() << "no paste keys went out";
      return nullptr;
    }
    return stopped;
  }

  // A clipboard manager: it owns CLIPBOARD_MANAGER, and takes over the clipboard of an application
  // that quits (which hands it what it offers). It runs until the test has checked the clipboard.
  // True once it owns CLIPBOARD_MANAGER.
  bool startClipboardManager() {
    auto manager = std::make_unique<Child>();
    manager->process.setProgram("xfce4-clipman");
    manager->process.start();
    owners_.push_back(std::move(manager));
    return test::waitUntil(
        [] {
          Display* display = XOpenDisplay(nullptr);
          if (!display) return false;
          const bool owned =
              XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD_MANAGER", False)) != None;
          XCloseDisplay(display);
          return owned;
        },
        60s);
  }

  // Injects and waits until the paste, if one was started, has restored the clipboard.
  void inject(const QString& text) {
    logs.clear();
    TextInjector::shared().inject(text);
    waitForPaste();
  }
  // A dictation into the target, with the keys the person types there around it.
  void dictate(Target& target, const QString& text) {
    target.beforeDictation();
    inject(text);
    target.afterDictation();
  }
  // Pastes (whatever the focused field takes) and waits until the clipboard was restored.
  void paste(const QString& text) {
    logs.clear();
    TextInjector::shared().pasteText(text);
    waitForPaste();
  }
  static void waitForPaste() {
    EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 20s));
  }
  // Announcements of earlier pastes' keys, which no key tap took here, are let go of.
  static void forgetAnnouncedKeys() {
    auto& marker = SyntheticKeyMarker::shared();
    for (const int keycode : {50, 62, 37, 55}) {
      while (marker.consume(keycode, true) || marker.consume(keycode, false)) {
      }
    }
  }
  // Twenty (or `count`) dictations one after the other (`text` with the number of each), every
  // one checked in the target's text as it arrives, with the user's clipboard back after it. The
  // first one missing ends the run: every later check would wait its whole time for a text that
  // already cannot match.
  void dictateInARow(Target& target, const QString& text,
                     const std::function<void(const QString&)>& send, int count = 20) {
    QString expected;
    for (int i = 1; i <= count; ++i) {
      SCOPED_TRACE(i);
      const QString dictated = text.arg(i);
      send(dictated);
      expected += dictated;
      ASSERT_TRUE(target.waitForText(expected)) << target.text().toStdString() << "\n" << allLogs();
      EXPECT_FALSE(notTaken()) << allLogs();
      expectUsersClipboard(kUsersClipboard);
    }
  }
  // `text` pasted while `target` has the focus: it arrives, nothing is reported, and the
  // person's clipboard comes back.
  void pasteInto(Target& target, const QString& text) {
    paste(text);
    EXPECT_TRUE(target.waitForText(text)) << target.text().toStdString();
    EXPECT_FALSE(notTaken()) << allLogs();
    EXPECT_EQ(logged(kPageNotRead), 0) << allLogs();
    expectUsersClipboard(kUsersClipboard);
  }
  // How many times the line was logged since the logs were last cleared.
  qsizetype logged(const QString& line) const { return logs.lines().count(line); }
  bool notTaken() const { return logged(kNotRead) > 0; }
  bool heldBackReported() const { return logged(kHeldBack) > 0; }
  bool leftOnTheClipboard() const { return logged(kLeft) > 0; }
  bool pasted() const { return logged(kPasted) > 0; }
  std::string allLogs() const { return logs.lines().join("\n").toStdString(); }

  // Waits until the clipboard offers the formats again (the person's clipboard comes back once
  // the application that read our text has gone quiet); true once it does.
  static bool clipboardComesBack(const Formats& formats) {
    return test::waitUntil(
        [&] {
          if (clipboardHolds(formats)) return true;
          test::spinFor(100ms);
          return false;
        },
        20s);
  }

  QTemporaryDir dir;
  test::LogCapture logs;
  QProcessEnvironment targetEnvironment = QProcessEnvironment::systemEnvironment();

 private:
  int count_ = 0;
  std::optional<Formats> usersClipboard_;
  std::vector<std::unique_ptr<Child>> owners_;
};

const QString kDictated =
    QStringLiteral("你好，世界 👋🏽 Tolvane\n第二行：“引号”");
const QString kOneLine = QStringLiteral("你好，世界 👋🏽 Tolvane");

TEST_F(TextInjectorDesktopTest, QtFieldTakesTheTextThroughAccessibility) {
  auto owner = ownClipboard(kUsersClipboard);
  auto target = qtField({"--multiline", "--text", "开头。"});
  ASSERT_TRUE(target);

  inject(kDictated);
  EXPECT_TRUE(target->waitForText("开头。" + kDictated)) << target->text().toStdString();
  // The caret stands after the text (emoji count twice in Qt's offsets): the next one follows.
  inject("再来一句。");
  EXPECT_TRUE(target->waitForText("开头。" + kDictated + "再来一句。"))
      << target->text().toStdString();
  screenshot("text-injector-qt-field");
  EXPECT_TRUE(logs.lines().contains("[TextInjector] AX 插入成功且已验证（setSelectedText）"))
      << allLogs();
  EXPECT_FALSE(pasted());
  // The clipboard was never taken from its owner.
  EXPECT_FALSE(owner->printed("lost"));
  EXPECT_EQ(readClipboard(), kUsersClipboard);
}

TEST_F(TextInjectorDesktopTest, QtFieldSelectionIsReplaced) {
  for (const QStringList& kind : {QStringList{"--multiline"}, QStringList{}}) {
    auto target = qtField(kind + QStringList{"--text", "开头。旧的词", "--select", "3"});
    ASSERT_TRUE(target);
    inject("新的词");
    EXPECT_TRUE(target->waitForText("开头。新的词")) << target->text().toStdString();
    EXPECT_FALSE(pasted());
  }
}

// A Qt field that answers its accessibility calls late (past the call's time-out), as a freshly
// started application on a busy machine does: the insertion takes effect after the call gave up,
// and the field is read again until it shows the text; it is never pasted as well.
TEST_F(TextInjectorDesktopTest, QtFieldThatAnswersLateGetsTheTextOnce) {
  auto owner = ownClipboard(kUsersClipboard);
  auto target = qtField({"--slow-accessibility", "1500", "--text", "开头。"});
  ASSERT_TRUE(target);
  inject(kOneLine);
  EXPECT_TRUE(target->waitForText("开头。" + kOneLine)) << target->text().toStdString();
  waitForPaste();
  EXPECT_EQ(target->text(), "开头。" + kOneLine);
  EXPECT_FALSE(pasted()) << allLogs();
  EXPECT_FALSE(owner->printed("lost"));
}

TEST_F(TextInjectorDesktopTest, FocusedFieldAnswersEachRead) {
  struct Case {
    QStringList args;
    bool settable;
  };
  const Case cases[] = {
      {{"--multiline", "--text", "开头。旧的词", "--select", "3"}, true},
      {{"--text", "开头。旧的词", "--select", "3"}, true},
      {{"--refuse", "--text", "开头。旧的词"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    auto target = qtField(c.args);
    ASSERT_TRUE(target);
    AccessibleElementRef field;
    ASSERT_EQ(Accessibility::shared().applicationElement(target->pid())->focusedElement(field),
              AccessibilityError::success);
    ASSERT_TRUE(field);
    const AccessibleRange selection = c.settable ? AccessibleRange{3, 3} : AccessibleRange{6, 0};
    qint64 count = 0;
    AccessibleRange range;
    QString part;
    bool settable = !c.settable;
    EXPECT_EQ(field->characterCount(count), AccessibilityError::success);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(field->selectedRange(range), AccessibilityError::success);
    EXPECT_EQ(range, selection);
    EXPECT_EQ(field->textInRange({1, 3}, part), AccessibilityError::success);
    EXPECT_EQ(part, "头。旧");
    EXPECT_EQ(TextInjector::stringAttribute(*field, &AccessibleElement::text), "开头。旧的词");
    EXPECT_EQ(TextInjector::stringAttribute(*field, &AccessibleElement::selectedText),
              c.settable ? "旧的词" : "");
    EXPECT_EQ(field->isTextSettable(settable), AccessibilityError::success);
    EXPECT_EQ(settable, c.settable);
  }
}

TEST_F(TextInjectorDesktopTest, WorkspaceNamesTheFrontmostApplication) {
  auto qt = qtField();
  ASSERT_TRUE(qt);
  auto front = Workspace::shared().frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, qt->pid());
  EXPECT_EQ(front->windowClass.toStdString(), "tolvane-test-text-target");
  EXPECT_EQ(front->executableName.toStdString(), "tolvane-test-text-target");
  EXPECT_EQ(front->executableFolder.value_or("none").toStdString(),
            QFileInfo(kBin).canonicalFilePath().toStdString());
  const auto same = Workspace::shared().runningApplication(qt->pid());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->windowClass, front->windowClass);
  EXPECT_FALSE(TextInjector::shared().isElectronApp(qt->pid()));

  // An interpreter in /usr/bin has no folder of its own.
  auto gtk = start("/usr/bin/python3", {kSupport + "/gtk_text_target.py", "@REPORT@"}, false);
  ASSERT_TRUE(gtk);
  front = Workspace::shared().frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, gtk->pid());
  EXPECT_EQ(front->windowClass.toStdString(), "Gtk_text_target.py");
  EXPECT_TRUE(front->executableName.startsWith("python3")) << front->executableName.toStdString();
  EXPECT_EQ(front->executableFolder, std::nullopt);
  EXPECT_EQ(Workspace::shared().runningApplication(999999999), std::nullopt);
}

TEST_F(TextInjectorDesktopTest, GtkFieldTakesTheText) {
  ownClipboard(kUsersClipboard);
  auto target = start("/usr/bin/python3", {kSupport + "/gtk_text_target.py", "@REPORT@"}, true);
  ASSERT_TRUE(target);
  inject(kDictated);
  EXPECT_TRUE(target->waitForText(kDictated)) << target->text().toStdString();
  inject("再来一句。");
  EXPECT_TRUE(target->waitForText(kDictated + "再来一句。")) << target->text().toStdString();
  screenshot("text-injector-gtk-field");
  EXPECT_TRUE(logs.lines().contains("[TextInjector] AX 插入成功且已验证（setSelectedText）"))
      << allLogs();
}

// A long document costs no more than a short one: the insertion is checked near the caret. Its
// offsets count characters in GTK, so that an emoji takes one offset and two UTF-16 units.
TEST_F(TextInjectorDesktopTest, GtkFieldWithALongDocumentTakesTheTextOnce) {
  auto target = gtkField(true, {"--fill", "200000"});
  ASSERT_TRUE(target);
  ASSERT_TRUE(test::waitUntil([&] { return target->text().size() == 200000; }, 10s));
  const QString document = target->text();
  inject(kDictated);
  EXPECT_TRUE(target->waitForText(document + kDictated)) << target->text().right(80).toStdString();
  EXPECT_TRUE(logs.lines().contains("[TextInjector] AX 插入成功且已验证（setSelectedText）"))
      << allLogs();
  EXPECT_FALSE(pasted());
}

// Line and paragraph separators from a rewrite arrive as line feeds, once, wherever they go: a
// Qt multi-line field turns them into line feeds itself, which must not make its check take the
// field for unchanged and paste the text a second time.
TEST_F(TextInjectorDesktopTest, LineSeparatorsArriveAsLineFeedsOnce) {
  ownClipboard(kUsersClipboard);
  const QString answer = QStringLiteral("一\u2028二\u2029三");
  const QString typed = QStringLiteral("一\n二\n三");
  {
    auto field = qtField({"--multiline"});
    ASSERT_TRUE(field);
    logs.clear();
    EXPECT_TRUE(QCoro::waitFor(TextInjector::shared().insertViaAccessibility(answer))) << allLogs();
    EXPECT_TRUE(field->waitForText(typed)) << field->text().toStdString();
    inject(answer);
    EXPECT_TRUE(field->waitForText(typed + typed)) << field->text().toStdString();
    EXPECT_FALSE(pasted());
  }
  {
    auto field = gtkField();
    ASSERT_TRUE(field);
    inject(answer);
    EXPECT_TRUE(field->waitForText(typed)) << field->text().toStdString();
  }
  {
    auto shell = terminal();
    ASSERT_TRUE(shell);
    inject(answer);
    EXPECT_TRUE(shell->waitForText(typed)) << shell->text().toStdString();
    EXPECT_TRUE(pasted());
  }
}

// A window of our own has the focus: its focused field takes the text directly; a widget that
// takes no text is reported at once, with nothing pasted.
TEST_F(TextInjectorDesktopTest, OwnWindowTakesTheTextInItsFocusedField) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Tolvane own window"));
  window.resize(500, 400);
  auto* layout = new QVBoxLayout(&window);
  auto* line = new QLineEdit(QStringLiteral("开头"));
  auto* plain = new QPlainTextEdit(QStringLiteral("开头"));
  auto* rich = new QTextEdit;
  rich->setPlainText(QStringLiteral("开头旧的"));
  auto* button = new QPushButton(QStringLiteral("按钮"));
  auto* readOnly = new QTextEdit;
  readOnly->setPlainText(QStringLiteral("只读"));
  readOnly->setReadOnly(true);
  for (QWidget* widget : std::initializer_list<QWidget*>{line, plain, rich, button, readOnly}) {
    layout->addWidget(widget);
  }
  plain->moveCursor(QTextCursor::End);
  // The last two characters selected: the text replaces them.
  QTextCursor selection = rich->textCursor();
  selection.setPosition(2);
  selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  rich->setTextCursor(selection);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto front = Workspace::shared().frontmostApplication();
        return window.isActiveWindow() && front &&
               front->processIdentifier == QCoreApplication::applicationPid();
      },
      10s))
      << "our window is not frontmost";

  struct Case {
    QWidget* widget;
    QString text;
    std::function<QString()> content;
    QString expected;  // empty: takes no text
  };
  const Case cases[] = {
      {line, kOneLine, [&] { return line->text(); }, "开头" + kOneLine},
      {plain, kDictated, [&] { return plain->toPlainText(); }, "开头" + kDictated},
      {rich, kDictated, [&] { return rich->toPlainText(); }, "开头" + kDictated},
      {button, kOneLine, [&] { return button->text(); }, {}},
      {readOnly, kOneLine, [&] { return readOnly->toPlainText(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->metaObject()->className());
    c.widget->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == c.widget; }, 10s));
    const QString before = c.content();
    logs.clear();
    TextInjector::shared().inject(c.text);
    EXPECT_FALSE(TextInjector::shared().isPasting());
    if (c.expected.isEmpty()) {
      EXPECT_EQ(logs.linesStartingWith("[TextInjector]"),
                QStringList{"[TextInjector] ⚠️ "
                            "焦点在本程序不接受文字的控件上，未能送达"});
      EXPECT_EQ(c.content(), before);
    } else {
      EXPECT_EQ(c.content(), c.expected);
      EXPECT_EQ(logs.linesStartingWith("[TextInjector]"),
                QStringList{"[TextInjector] 焦点在本程序的输入框，文字已直接插入"});
    }
    waitForPaste();
    EXPECT_FALSE(pasted());
  }
}

TEST_F(TextInjectorDesktopTest, RefusingFieldGetsThePasteAndEveryFormatComesBack) {
  // Beside the small formats a large one, which its owner sends in pieces.
  Formats usersClipboard = kUsersClipboard;
  QByteArray large(1536 * 1024, Qt::Uninitialized);
  for (int i = 0; i < large.size(); ++i) large[i] = char((i * 7919) >> 5);
  usersClipboard["image/bmp"] = large;
  ownClipboard(usersClipboard);
  auto target = qtField({"--refuse", "--text", "已有文字"});
  ASSERT_TRUE(target);

  inject(kOneLine);
  EXPECT_TRUE(target->waitForText("已有文字" + kOneLine)) << target->text().toStdString();
  screenshot("text-injector-refusing-field");
  EXPECT_TRUE(pasted());
  EXPECT_TRUE(logs.lines().contains(
      "[TextInjector] AX 注入失败 (selected=3)，字段已有内容，不整体替换，降级到粘贴"))
      << allLogs();
  expectUsersClipboard(usersClipboard);
}

TEST_F(TextInjectorDesktopTest, EmptyClipboardStaysEmpty) {
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  ASSERT_EQ(readClipboard(), std::nullopt);
  inject(kOneLine);
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  EXPECT_TRUE(pasted());
  EXPECT_EQ(readClipboard(), std::nullopt);
}

TEST_F(TextInjectorDesktopTest, TwoPastesInARowRestoreTheUsersClipboard) {
  ownClipboard(kUsersClipboard);
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  TextInjector::shared().inject("第一句。");
  test::spinFor(300ms);
  TextInjector::shared().inject("第二句。");
  EXPECT_TRUE(target->waitForText("第一句。第二句。")) << target->text().toStdString();
  waitForPaste();
  expectUsersClipboard(kUsersClipboard);
}

// Pastes in a row wait for the text before them to be read: the clipboard tells reads by other
// clients from our own.
TEST_F(TextInjectorDesktopTest, ClipboardCountsReadsOfOurTextByOtherClients) {
  // The focused window is a target's: the reader the paste waits for is its client.
  auto target = qtField();
  ASSERT_TRUE(target);
  Pasteboard& pasteboard = Pasteboard::shared();
  const auto focused = pasteboard.focusedReader();
  ASSERT_TRUE(focused);
  pasteboard.setString("第一句。");
  EXPECT_EQ(pasteboard.stringReads().size(), 0u);
  ASSERT_EQ(
      QCoro::waitFor(pasteboard.items(TextInjector::snapshotIdle, TextInjector::snapshotBound))
          .items.size(),
      1u);
  EXPECT_EQ(pasteboard.stringReads().size(), 0u) << "our own read";
  const auto read = readClipboard();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("UTF8_STRING"), "第一句。");
  ASSERT_GE(pasteboard.stringReads().size(), 1u);
  // Another client than the focused one.
  const quint64 reader = pasteboard.stringReads().front().reader;
  EXPECT_NE(reader, 0u);
  EXPECT_NE(reader, *focused);
  pasteboard.setString("第二句。");
  EXPECT_EQ(pasteboard.stringReads().size(), 0u) << "a new text";
  ASSERT_TRUE(readClipboard());
  EXPECT_GE(pasteboard.stringReads().size(), 1u);
  pasteboard.clearContents();
  EXPECT_EQ(pasteboard.stringReads().size(), 0u);
}

TEST_F(TextInjectorDesktopTest, HeldShiftIsReleasedBeforeThePaste) {
  ownClipboard(kUsersClipboard);
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  // The user still holds Shift, pressed on the keyboard (another X client's XTEST events).
  Display* keyboard = XOpenDisplay(nullptr);
  ASSERT_TRUE(keyboard);
  XTestFakeKeyEvent(keyboard, KEY_LEFTSHIFT + 8, True, CurrentTime);
  XSync(keyboard, False);
  forgetAnnouncedKeys();
  auto& marker = SyntheticKeyMarker::shared();

  // Control+Shift+V would not paste in this field: the text arrives only if Shift went up first.
  TextInjector::shared().inject(kOneLine);
  // Every key event sent is announced to the hotkey tap (X keycodes: both Shift keys up, then
  // Control and V down and up), taken here in their order as the tap takes them.
  for (const auto& key : std::vector<std::pair<int, bool>>{
           {50, false}, {62, false}, {37, true}, {55, true}, {55, false}, {37, false}}) {
    EXPECT_TRUE(test::waitUntil([&] { return marker.consume(key.first, key.second); }, 10s))
        << key.first << " " << key.second;
  }
  EXPECT_FALSE(marker.consume(55, true)) << "one announcement per event";
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  waitForPaste();
  XTestFakeKeyEvent(keyboard, KEY_LEFTSHIFT + 8, False, CurrentTime);
  XCloseDisplay(keyboard);
}

TEST_F(TextInjectorDesktopTest, HungApplicationDoesNotStallTheInjector) {
  auto target = qtField({"--multiline"});
  ASSERT_TRUE(target);
  ::kill(pid_t(target->pid()), SIGSTOP);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(QCoro::waitFor(TextInjector::shared().insertViaAccessibility(kOneLine)));
  EXPECT_LT(clock.elapsed(), 5000);
  ::kill(pid_t(target->pid()), SIGCONT);
  EXPECT_EQ(logs.linesStartingWith("[TextInjector]"),
            QStringList{"[TextInjector] AX: 无法获取聚焦元素 (4)"});
  EXPECT_EQ(target->text(), "");
}

TEST_F(TextInjectorDesktopTest, TerminalPastesOnControlShiftV) {
  ownClipboard(kUsersClipboard);
  auto target = terminal();
  ASSERT_TRUE(target);
  inject(kDictated);
  EXPECT_TRUE(target->waitForText(kDictated)) << target->text().toStdString();
  screenshot("text-injector-terminal");
  EXPECT_TRUE(pasted()) << allLogs();
}

TEST_F(TextInjectorDesktopTest, OwnerThatNeverSendsItsDataDoesNotHoldThePasteBack) {
  // Twenty formats whose data never comes, beside two that do.
  QStringList silent;
  for (int i = 0; i < 20; ++i) silent << QStringLiteral("application/x-stuck-%1").arg(i);
  const Formats answered = {{"UTF8_STRING", "用户的剪贴板 ✂️"},
                            {"text/html", "<p>用户的</p>"}};
  ownClipboard(answered, silent);
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);

  // The copy of the clipboard runs while the event loop goes on: a timer due at once runs
  // before the dictation goes on the clipboard.
  logs.clear();
  std::optional<bool> clipboardStillTheOwners;
  QTimer::singleShot(
      0, [&] { clipboardStillTheOwners = !QGuiApplication::clipboard()->ownsClipboard(); });
  TextInjector::shared().inject(kOneLine);
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  EXPECT_EQ(clipboardStillTheOwners, true);
  waitForPaste();

  const QStringList lines = logs.linesStartingWith("[TextInjector] 剪贴板内容未能及时读取");
  ASSERT_EQ(lines.size(), 1) << allLogs();
  for (const QString& type : silent) EXPECT_TRUE(lines[0].contains(type)) << type.toStdString();
  // What came in time is back, byte for byte; what did not is left out.
  const auto restored = readClipboard();
  ASSERT_TRUE(restored);
  expectUsersClipboard(answered);
  EXPECT_EQ(restored->count("application/x-stuck-0"), 0u);
}

// The application that owns the person's clipboard is busy: it answers each request 0.7 s after
// the one before, well past a second for all its formats. Every format comes back all the same.
TEST_F(TextInjectorDesktopTest, ABusyClipboardOwnerLosesNoFormat) {
  ownClipboard(kUsersClipboard, {}, 700ms);
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  inject(kOneLine);
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  EXPECT_TRUE(logs.linesStartingWith("[TextInjector] 剪贴板内容未能及时读取").isEmpty())
      << allLogs();
  expectUsersClipboard(kUsersClipboard);
}

TEST_F(TextInjectorDesktopTest, TargetThatReadsLateGetsTheDictationAndTheUsersClipboardComesBack) {
  ownClipboard(kUsersClipboard);
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);

  // The target is stalled when the paste keys come and goes on 1.5 s later.
  logs.clear();
  forgetAnnouncedKeys();
  ::kill(pid_t(target->pid()), SIGSTOP);
  TextInjector::shared().pasteText(kOneLine);
  const bool keysSent =
      test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 10s);
  test::spinFor(1500ms);
  ::kill(pid_t(target->pid()), SIGCONT);
  ASSERT_TRUE(keysSent);

  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  waitForPaste();
  EXPECT_FALSE(notTaken());
  expectUsersClipboard(kUsersClipboard);
}

// The paste's keys are found by what they type: the letter V is elsewhere in these layouts, or
// in another group only, or nowhere (then a spare key types it for the paste).
TEST_F(TextInjectorDesktopTest, PastesOnEveryKeyboardLayout) {
  ownClipboard(kUsersClipboard);
  struct Layout {
    QString layout;
    QString variant;
  };
  const Layout layouts[] = {{"us", ""}, {"us", "dvorak"}, {"fr", "bepo"}, {"tr", "f"},
                            {"ru", ""}, {"ara", ""},      {"il", ""},     {"ru,us", ""}};
  for (const Layout& layout : layouts) {
    const std::string name = (layout.layout + " " + layout.variant).toStdString();
    SCOPED_TRACE(name);
    ASSERT_EQ(
        QProcess::execute("setxkbmap", {"-layout", layout.layout, "-variant", layout.variant}), 0);
    const QString keymap = outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"});
    {
      auto target = qtField({"--refuse"});
      ASSERT_TRUE(target);
      inject(kOneLine);
      EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
      EXPECT_TRUE(pasted());
      EXPECT_FALSE(notTaken());
    }
    {
      auto target = gtkField(false);
      ASSERT_TRUE(target);
      paste(kDictated);
      EXPECT_TRUE(target->waitForText(kDictated)) << target->text().toStdString();
      EXPECT_FALSE(notTaken());
    }
    {
      auto target = terminal();
      ASSERT_TRUE(target);
      inject(kOneLine);
      EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
      EXPECT_FALSE(notTaken());
    }
    // A key bound for the pastes was given back.
    EXPECT_EQ(outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"}), keymap);
  }
  QProcess::execute("setxkbmap", {"-layout", "us"});
}

TEST_F(TextInjectorDesktopTest, SpareKeyOfTheKeyboardLayoutIsGivenBackAtQuit) {
  // A layout without the letter V: the paste binds a spare key to it, and the process ends
  // while the paste waits for a target that never reads.
  ASSERT_EQ(QProcess::execute("setxkbmap", {"-layout", "ru"}), 0);
  const QString keymap = outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"});
  // The letter's two cases on one key, as xkbcomp writes a key's symbols.
  const QRegularExpression boundToV(QStringLiteral(R"(\[\s*v,\s*V\s*\])"));
  ASSERT_FALSE(keymap.contains(boundToV));
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  ::kill(pid_t(target->pid()), SIGSTOP);
  Child paster;
  ASSERT_TRUE(paster.start(kBin + "/tolvane-test-paste-then-wait", {kOneLine}, "pasting"));
  const bool bound = test::waitUntil(
      [&] {
        return outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"})
            .contains(boundToV);
      },
      20s);
  paster.process.terminate();
  EXPECT_TRUE(test::waitUntil([&] { return paster.process.state() == QProcess::NotRunning; }, 20s));
  ::kill(pid_t(target->pid()), SIGCONT);
  EXPECT_TRUE(bound) << "no key was bound";
  EXPECT_EQ(paster.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(outputOf("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"}), keymap);
  QProcess::execute("setxkbmap", {"-layout", "us"});
}

// The program quits while a text of its own is left on the clipboard (the window it went to reads
// nothing) and the person's contents are kept: they are put back before it lets go of the
// clipboard, and the clipboard manager keeps them once it has ended.
TEST_F(TextInjectorDesktopTest, AtTheQuitTheClipboardManagerKeepsThePersonsClipboard) {
  ownClipboard(kUsersClipboard);
  auto left = xmessage();
  ASSERT_TRUE(left);
  Child paster;
  paster.channels = QProcess::MergedChannels;
  ASSERT_TRUE(paster.start(kBin + "/tolvane-test-paste-then-wait", {kOneLine}, "pasting"));
  ASSERT_TRUE(test::waitUntil([&] { return paster.printed(kLeft.toUtf8()); }, 30s))
      << paster.output.toStdString();
  // The manager comes up once the text is left: it takes over the clipboard whenever it is
  // emptied, as the paste empties it before putting its text there.
  ASSERT_TRUE(startClipboardManager()) << "the clipboard manager did not come up";
  paster.process.terminate();
  // Qt waits up to 5 s for the manager to take what it hands over.
  ASSERT_TRUE(test::waitUntil([&] { return paster.process.state() == QProcess::NotRunning; }, 30s));
  EXPECT_EQ(paster.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(paster.process.exitCode(), 0);
  EXPECT_TRUE(clipboardComesBack(kUsersClipboard)) << clipboardText();
}

TEST_F(TextInjectorDesktopTest, InputMethodWithPinyinActiveGetsTheExactText) {
  ownClipboard(kUsersClipboard);
  // The input method with pinyin beside the keyboard, pinyin switched on in the target's field.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME") + "/fcitx5";
  ASSERT_TRUE(QDir().mkpath(config));
  QFile profile(config + "/profile");
  ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
  profile.write(
      "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
      "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
      "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
      "[GroupOrder]\n0=Default\n");
  profile.close();
  Child inputMethod;
  inputMethod.process.start("fcitx5", {"--disable=wayland"});
  ASSERT_TRUE(test::waitUntil(
      [] {
        return outputOf("dbus-send",
                        {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                         "org.freedesktop.DBus.NameHasOwner", "string:org.fcitx.Fcitx5"})
            .endsWith("true");
      },
      20s));

  targetEnvironment.insert("GTK_IM_MODULE", "fcitx");
  auto target = gtkField();
  ASSERT_TRUE(target);
  ASSERT_TRUE(test::waitUntil(
      [] {
        outputOf("fcitx5-remote", {"-o"});
        return outputOf("fcitx5-remote", {}) == "2";
      },
      10s));
  ASSERT_EQ(outputOf("fcitx5-remote", {"-n"}), "pinyin");

  inject(kDictated);
  EXPECT_TRUE(target->waitForText(kDictated)) << target->text().toStdString();
  paste(kOneLine);
  EXPECT_TRUE(target->waitForText(kDictated + kOneLine)) << target->text().toStdString();
  EXPECT_FALSE(notTaken());
  // The input method is still on, and its keys still work: pinyin typed on the keyboard.
  EXPECT_EQ(outputOf("fcitx5-remote", {}), "2");
  test::XTestKeyboard keyboard;
  ASSERT_TRUE(keyboard.openKeyboard());
  for (unsigned key : {KEY_N, KEY_I, KEY_H, KEY_A, KEY_O, KEY_SPACE}) keyboard.tap(key);
  keyboard.closeKeyboard();
  EXPECT_TRUE(target->waitForText(kDictated + kOneLine + "你好")) << target->text().toStdString();
  screenshot("text-injector-input-method");
}

TEST_F(TextInjectorDesktopTest, TargetStalledPastTheBoundGetsTheDictationNotTheUsersClipboard) {
  ownClipboard(kUsersClipboard);
  // The focus is on a window that reads the clipboard only after the bound.
  auto target = qtField({"--refuse"});
  ASSERT_TRUE(target);
  ::kill(pid_t(target->pid()), SIGSTOP);
  logs.clear();
  forgetAnnouncedKeys();
  TextInjector::shared().pasteText(kOneLine);
  ASSERT_TRUE(test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 10s));
  test::spinFor(TextInjector::readBound + 1s);
  // The dictation is still offered, for the target and for the person's own paste, and not
  // reported: the target may read it yet.
  EXPECT_FALSE(notTaken()) << allLogs();
  const auto offered = readClipboard();
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->count("UTF8_STRING") ? offered->at("UTF8_STRING") : QByteArray(),
            kOneLine.toUtf8());
  ::kill(pid_t(target->pid()), SIGCONT);
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  // Once the target has read it, the person's clipboard comes back.
  waitForPaste();
  EXPECT_FALSE(leftOnTheClipboard()) << allLogs();
  EXPECT_FALSE(notTaken()) << allLogs();
}

// A window that took the keys, reads nothing and cannot be asked whether it responds (xmessage)
// leaves the text on the clipboard, unreported: it may read it yet. The person's clipboard kept
// meanwhile comes back with the next dictation, whatever way that takes: to a terminal with no
// paste key (nothing is pasted there, and that is said once), by the paste, or through the
// accessibility bus.
TEST_F(TextInjectorDesktopTest, AfterALeftTextThePersonsClipboardComesBackWithTheNextDictation) {
  struct Step {
    std::function<std::unique_ptr<Target>()> start;
    int dictations;
    bool takesText;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a terminal without a paste key, then a GTK field off the accessibility bus",
       {{[&] { return terminal(Terminal::xterm); }, 1, false},
        {[&] { return gtkField(false, {"--off-bus"}); }, 1, true}}},
      {"three dictations through the accessibility bus", {{[&] { return gtkField(); }, 3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ownClipboard(kUsersClipboard);
    auto left = xmessage();
    ASSERT_TRUE(left);
    inject(kOneLine);
    EXPECT_TRUE(pasted()) << allLogs();
    EXPECT_TRUE(leftOnTheClipboard()) << allLogs();
    EXPECT_FALSE(notTaken()) << allLogs();
    EXPECT_EQ(clipboardText(), kOneLine.toStdString());
    for (const Step& step : c.steps) {
      auto target = step.start();
      ASSERT_TRUE(target);
      QString expected;
      for (int i = 1; i <= step.dictations; ++i) {
        SCOPED_TRACE(i);
        const QString text = QStringLiteral("第%1句。").arg(i);
        inject(text);
        if (step.takesText) {
          expected += text;
          EXPECT_TRUE(target->waitForText(expected)) << target->text().toStdString();
        } else {
          EXPECT_EQ(logged(kNoPasteKey), 1) << allLogs();
          EXPECT_FALSE(pasted()) << allLogs();
          EXPECT_EQ(target->text(), "");
        }
        EXPECT_TRUE(clipboardHolds(kUsersClipboard)) << clipboardText();
      }
    }
  }
}

// Clipboard managers read every new text at once; a browser reads it several times for one
// paste: neither may bring the user's clipboard back before the target has its text.
TEST_F(TextInjectorDesktopTest, ClipboardWatcherBesideASlowTargetLosesNoDictation) {
  ownClipboard(kUsersClipboard);
  // The watcher reads each text after the paste keys, before the busy target gets to it.
  Child watcher;
  ASSERT_TRUE(watcher.start(kBin + "/tolvane-test-clipboard", {"watch", "150"}, "watching"));
  auto target = gtkField(false, {"--paste-delay", "500"});
  ASSERT_TRUE(target);
  ASSERT_NO_FATAL_FAILURE(dictateInARow(*target,
                                        QStringLiteral("第%1句，“你好” 👋🏽 "),
                                        [&](const QString& text) { paste(text); }));
  EXPECT_TRUE(watcher.printed(
      QByteArray("read ") +
      QByteArray::number(QStringLiteral("第20句，“你好” 👋🏽 ").toUtf8().size())))
      << "the watcher read the texts";
}

// A browser reads the text as its window takes the keys and pastes when its page gets to them,
// on a busy machine seconds later, and drops a paste whose clipboard changed meanwhile; another
// application may read the clipboard at the keys and paste later as well. Each gets the
// dictation, never the person's clipboard put back in the meantime, whatever it is named and
// wherever it is installed, and the person's clipboard comes back after it. Chromium drops keys
// its page has not taken for about 5 s: a page busy for 4.5 s may get them too late on a busy
// machine, and then the text does not arrive, and that is said.
TEST_F(TextInjectorDesktopTest, ATargetThatPastesLateGetsTheDictation) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<Target>()> start;
    bool mayMissIt;
  };
  const Case cases[] = {
      {"a field that reads at the keys and pastes 1 s later",
       [&] {
         return gtkField(false, {"--early-read", "--paste-delay", "1000"});
       },
       false},
      {"a field named as no browser that reads at the keys and pastes 2.5 s later",
       [&] {
         return gtkField(false, {"--early-read", "--paste-delay", "2500"});
       },
       false},
      {"a field named as an application built on Electron that reads at the keys and pastes "
       "2.5 s later",
       [&] {
         return gtkField(false,
                         {"--wm-class", "obsidian", "--early-read", "--paste-delay", "2500"});
       },
       false},
      {"Chromium, its page busy for 2.5 s",
       [&] {
         return chromium({"--busy", "2500"});
       },
       false},
      {"Chromium run under another name, its page busy for 2.5 s",
       [&] {
         return chromium({"--as", "chrome", "--busy", "2500"});
       },
       false},
      {"Chromium run under another name, its page busy for 3 s",
       [&] {
         return chromium({"--as", "chrome", "--busy", "3000"});
       },
       false},
      {"Chromium, its page busy for 4.5 s",
       [&] {
         return chromium({"--busy", "4500"});
       },
       true},
  };
  ownClipboard(kUsersClipboard);
  const QString usersText = QString::fromUtf8(kUsersClipboard.at("UTF8_STRING"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = c.start();
    ASSERT_TRUE(target);
    if (!c.mayMissIt) {
      pasteInto(*target, kOneLine);
    } else {
      paste(kOneLine);
      test::waitUntil([&] { return target->text() == kOneLine || logged(kPageNotRead) > 0; }, 20s);
      if (logged(kPageNotRead) > 0) {
        EXPECT_EQ(logged(kPageNotRead), 1) << allLogs();
        EXPECT_EQ(target->text(), "");
      } else {
        EXPECT_EQ(target->text(), kOneLine);
      }
      EXPECT_FALSE(notTaken()) << allLogs();
      expectUsersClipboard(kUsersClipboard);
    }
    EXPECT_FALSE(target->text().contains(usersText)) << target->text().toStdString();
  }
}

// A busy application takes in the paste keys and the ask whether it responds together: its
// toolkit answers the ask at once and handles the keys later, here pasting 1.5 s after its
// answer. It gets the dictation, not the person's clipboard put back meanwhile.
TEST_F(TextInjectorDesktopTest, ABusyApplicationThatAnswersBeforeItPastesGetsTheDictation) {
  ownClipboard(kUsersClipboard);
  auto target = qtField({"--refuse", "--stall", "1000", "--paste-delay", "1500"});
  ASSERT_TRUE(target);
  ::kill(pid_t(target->pid()), SIGUSR2);
  ASSERT_TRUE(test::waitUntil([&] { return target->printed("stalled"); }, 10s));
  pasteInto(*target, kOneLine);
}

// Chromium draws parts of its own interface (the address bar's list of suggestions among them)
// in renderers of their own, at work whenever the person types there. A dictation into the
// address bar while they are held (stopped here, as a loaded machine holds them for a while)
// arrives once, and the person's clipboard comes back at once: they show no page that may
// paste it later.
TEST_F(TextInjectorDesktopTest, ChromiumsAddressBarIsNotHeldUpByTheBrowsersOwnInterface) {
  ownClipboard(kUsersClipboard);
  auto target = addressBar();
  ASSERT_TRUE(target);
  std::vector<pid_t> interface;
  for (const pid_t renderer : renderersOf(pid_t(target->windowProcess))) {
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(renderer));
    if (command.open(QIODevice::ReadOnly) && command.readAll().contains("--top-chrome-webui")) {
      interface.push_back(renderer);
    }
  }
  ASSERT_FALSE(interface.empty()) << "Chromium draws no part of its interface in a renderer";
  const auto goOn = qScopeGuard([&] {
    for (const pid_t renderer : interface) ::kill(renderer, SIGCONT);
  });
  for (const pid_t renderer : interface) ::kill(renderer, SIGSTOP);
  dictate(*target, kOneLine);
  EXPECT_TRUE(target->waitForText(kOneLine)) << target->text().toStdString();
  EXPECT_FALSE(leftOnTheClipboard()) << allLogs();
  EXPECT_FALSE(heldBackReported()) << allLogs();
  expectUsersClipboard(kUsersClipboard);
}

// A browser whose page is stopped reads a text as its window takes the keys; the page gets to them
// only when it goes on, and then pastes whatever the clipboard holds. A second dictation for that
// window meanwhile must not go on the clipboard under those keys: the page would type it twice.
// The page goes on once the second is on the clipboard, or 6 s after the first keys at the
// latest: it then holds both, in order, or the second alone, the first reported, where Chromium
// dropped the first keys (it drops keys its stopped page has not taken for about 8 s). The
// person's clipboard comes back.
TEST_F(TextInjectorDesktopTest, AStoppedPageGetsNoTextTwice) {
  ownClipboard(kUsersClipboard);
  auto target = chromium();
  ASSERT_TRUE(target);
  const std::vector<pid_t> renderers = renderersOf(pid_t(target->windowProcess));
  ASSERT_FALSE(renderers.empty());
  const auto goOn = [&] {
    for (const pid_t renderer : renderers) ::kill(renderer, SIGCONT);
  };
  auto goOnAtTheEnd = qScopeGuard(goOn);
  for (const pid_t renderer : renderers) ::kill(renderer, SIGSTOP);
  const QString first = QStringLiteral("第一句，“你好” 👋🏽。");
  const QString second = QStringLiteral("第二句。");
  logs.clear();
  forgetAnnouncedKeys();
  TextInjector::shared().pasteText(first);
  ASSERT_TRUE(test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 10s));
  QElapsedTimer sinceKeys;
  sinceKeys.start();
  TextInjector::shared().pasteText(second);
  test::waitUntil(
      [&] {
        if (clipboardText() == second.toStdString()) return true;
        test::spinFor(100ms);
        return false;
      },
      std::chrono::milliseconds(std::max<qint64>(0, 6000 - sinceKeys.elapsed())));
  goOn();

  EXPECT_TRUE(test::waitUntil([&] { return target->text().endsWith(second); }, 30s))
      << target->text().toStdString() << "\n"
      << allLogs();
  EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 30s));
  const QString text = target->text();
  EXPECT_TRUE(text == first + second || text == second) << text.toStdString() << "\n" << allLogs();
  EXPECT_EQ(logged(kPageNotRead), text == second ? 1 : 0) << allLogs();
  EXPECT_FALSE(notTaken()) << allLogs();
  EXPECT_FALSE(heldBackReported()) << allLogs();
  expectUsersClipboard(kUsersClipboard);
}

TEST_F(TextInjectorDesktopTest, ChromiumGetsTwentyDictationsInARow) {
  ownClipboard(kUsersClipboard);
  auto target = chromium();
  ASSERT_TRUE(target);
  ASSERT_NO_FATAL_FAILURE(
      dictateInARow(*target, QStringLiteral("第%1句，“你好” 👋🏽 Tolvane。"),
                    [&](const QString& text) { inject(text); }));
  EXPECT_TRUE(logs.lines().contains("[TextInjector] 检测到 Electron/CEF 应用，跳过 AX 直接走粘贴"));
  screenshot("text-injector-chromium");
}

// The target is stopped while a dictation is pasted, and a second one follows (while the paste
// waits for it, or after that wait ended); the target goes on long after. Its paste key waits in
// its queue and reads the clipboard whenever it goes on: each dictation arrives once, in order,
// and the user's clipboard never. Stopped past the bound of the wait, the second is reported
// instead, and the next dictation still puts the person's clipboard back.
TEST_F(TextInjectorDesktopTest, FrozenTargetGetsEachDictationOnceInOrder) {
  ownClipboard(kUsersClipboard);
  // The history learns of each dictation as it is committed, as the application's does.
  AppSettings settings;
  TolvaneApiService api(settings);
  UsageStats stats{settings, api, UserDefaults::standard()};
  const auto dictate = [](const QString& text) {
    NotificationCenter::defaultCenter().post(Notifications::commitText,
                                             {{Notifications::Key::text, text}});
    TextInjector::shared().pasteText(text);
  };
  const QString first = QStringLiteral("第一句，“你好” 👋🏽。");
  const QString second = QStringLiteral("第二句。");
  const QString third = QStringLiteral("第三句。");
  struct Case {
    std::chrono::milliseconds gap;      // from the first dictation to the second
    std::chrono::milliseconds stopped;  // from the first dictation to the target going on
    bool pastTheBound;
  };
  const auto bound = TextInjector::readBound + TextInjector::unreadHoldBound;
  const Case cases[] = {
      {300ms, 7000ms, false},   {300ms, 12000ms, false},       {5500ms, 7000ms, false},
      {5500ms, 12000ms, false}, {300ms, bound + 1000ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("second after %1 ms, stopped for %2 ms")
                     .arg(c.gap.count())
                     .arg(c.stopped.count())
                     .toStdString());
    auto target = gtkField(false);
    ASSERT_TRUE(target);
    logs.clear();
    ::kill(pid_t(target->pid()), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    dictate(first);
    test::spinFor(c.gap);
    dictate(second);
    if (c.pastTheBound) {
      EXPECT_TRUE(test::waitUntil([&] { return heldBackReported(); }, bound + 20s));
    }
    test::spinFor(c.stopped - std::chrono::milliseconds(clock.elapsed()));
    ::kill(pid_t(target->pid()), SIGCONT);

    EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 60s));
    const QString expected = c.pastTheBound ? first : first + second;
    EXPECT_TRUE(target->waitForText(expected)) << target->text().toStdString() << "\n" << allLogs();
    EXPECT_EQ(logs.lines().count(QStringLiteral("[TextInjector] ⚠️ "
                                                "上一段粘贴的文字尚未被读取，本段文字未能送达")),
              c.pastTheBound ? 1 : 0);
    ASSERT_GE(stats.history().size(), 2);
    EXPECT_EQ(stats.history()[0].text, second);
    EXPECT_EQ(stats.history()[1].text, first);
    if (c.pastTheBound) {
      paste(third);
      EXPECT_TRUE(target->waitForText(first + third)) << target->text().toStdString();
    }
    expectUsersClipboard(kUsersClipboard);
  }
}

// A frozen browser with a paste waiting in its queue (it reads the clipboard whenever it goes on),
// and the person goes on in another window and dictates there: the browser, gone on later, types
// its own text, never another window's nor the person's clipboard.
TEST_F(TextInjectorDesktopTest, FrozenTargetLeftBehindTypesNoTextOfAnotherWindow) {
  ownClipboard(kUsersClipboard);
  const QString first = QStringLiteral("第一句。");
  const QString second = QStringLiteral("第二句。");
  const QString third = QStringLiteral("第三句。");
  auto frozen = chromium();
  ASSERT_TRUE(frozen);
  const pid_t browser = pid_t(frozen->windowProcess);
  ::kill(browser, SIGSTOP);
  const auto goOn = qScopeGuard([&] { ::kill(browser, SIGCONT); });
  logs.clear();
  forgetAnnouncedKeys();
  TextInjector::shared().pasteText(first);
  ASSERT_TRUE(test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 10s));
  test::spinFor(TextInjector::readBound + 500ms);
  // Dictated while the frozen window has the focus, then the person moves on: it is not typed
  // where the person went.
  TextInjector::shared().pasteText(second);
  auto other = qtField({"--refuse"});
  ASSERT_TRUE(other);
  waitForPaste();
  // The first may still be read: left, not said lost.
  EXPECT_FALSE(notTaken()) << allLogs();
  EXPECT_TRUE(leftOnTheClipboard()) << allLogs();
  EXPECT_TRUE(heldBackReported()) << allLogs();
  inject(third);
  EXPECT_TRUE(other->waitForText(third)) << other->text().toStdString();
  ::kill(browser, SIGCONT);
  // It reads once its paste key comes to its turn.
  EXPECT_TRUE(frozen->waitForText(first)) << frozen->text().toStdString();
  EXPECT_EQ(other->text(), third);
  // Once it has read its text, the person's clipboard comes back.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        const auto now = readClipboard();
        return now && now->count("UTF8_STRING") &&
               now->at("UTF8_STRING") == kUsersClipboard.at("UTF8_STRING");
      },
      20s));
}

// A stopped window gets to its paste keys only after the paste's wait has ended: it keeps the
// focus past its hold, or the person goes on meanwhile to a field that takes a dictation through
// the accessibility bus. Its text stays on the clipboard and is not said to be lost; it arrives
// once when the window goes on, that late read is logged once, and then the person's clipboard
// comes back.
TEST_F(TextInjectorDesktopTest,
       FrozenTargetThatReadsAfterTheWaitGetsItsTextAndTheClipboardComesBack) {
  struct Case {
    const char* what;
    bool personGoesOn;
  };
  const Case cases[] = {
      {"it keeps the focus past its hold", false},
      {"the person goes on to an accessible field and dictates there", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ownClipboard(kUsersClipboard);
    auto stopped = stoppedFieldWithADictation(kOneLine);
    ASSERT_TRUE(stopped);
    std::unique_ptr<Target> elsewhere;
    if (c.personGoesOn) {
      elsewhere = gtkField();
      ASSERT_TRUE(elsewhere);
    }
    EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 60s));
    EXPECT_TRUE(leftOnTheClipboard()) << allLogs();
    EXPECT_EQ(clipboardText(), kOneLine.toStdString());
    if (elsewhere) {
      TextInjector::shared().inject(QStringLiteral("另一句。"));
      EXPECT_TRUE(elsewhere->waitForText(QStringLiteral("另一句。")))
          << elsewhere->text().toStdString();
      EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 20s));
    }
    ::kill(pid_t(stopped->pid()), SIGCONT);
    EXPECT_TRUE(stopped->waitForText(kOneLine)) << stopped->text().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return logged(kReadLate) > 0; }, 20s)) << allLogs();
    EXPECT_TRUE(clipboardComesBack(kUsersClipboard)) << clipboardText() << "\n" << allLogs();
    EXPECT_EQ(stopped->text(), kOneLine);
    EXPECT_EQ(logged(kReadLate), 1) << allLogs();
    EXPECT_FALSE(notTaken()) << allLogs();
  }
}

// Dictations one after the other into each kind of application that takes them by the paste:
// each arrives once, and the person's clipboard is back after each. Alacritty reads the
// clipboard over another X connection than the one of its window.
TEST_F(TextInjectorDesktopTest, EachApplicationGetsTenDictationsInARow) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Target>()> start;
  };
  const Case cases[] = {
      {"Qt field refusing accessibility writes", [&] { return qtField({"--refuse"}); }},
      {"GTK field off the accessibility bus", [&] { return gtkField(false, {"--off-bus"}); }},
      {"lxterminal", [&] { return terminal(Terminal::lxterminal); }},
      {"Alacritty", [&] { return terminal(Terminal::alacritty); }},
  };
  ownClipboard(kUsersClipboard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = c.start();
    ASSERT_TRUE(target);
    ASSERT_NO_FATAL_FAILURE(dictateInARow(
        *target, QStringLiteral("第%1句，“你好” 👋🏽 "),
        [&](const QString& text) { inject(text); }, 10));
  }
}

// Every kind of window a person dictates into, as they use it: a dictation, then one into another
// window; then one after a text was left unread (the person dictated into a window that had
// stopped, and clicked back into this one before it went on); then one while the person copies
// something during its paste. Each text arrives once where it was dictated, or, where it cannot
// arrive (a button, a terminal with no paste key), is reported once and typed nowhere; the
// person's clipboard (their newer copy at the end) is back after each, after the left text once
// the stopped window went on too.
TEST_F(TextInjectorDesktopTest, EveryKindOfWindowGetsEachTextOnce) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Target>()> start;
    bool takesText;
  };
  const Case cases[] = {
      {"GTK field", [&] { return gtkField(true); }, true},
      {"GTK field off the accessibility bus", [&] { return gtkField(false, {"--off-bus"}); }, true},
      {"GTK button", [&] { return gtkField(true, {"--button"}); }, false},
      {"GTK button off the accessibility bus",
       [&] {
         return gtkField(false, {"--button", "--off-bus"});
       },
       false},
      {"Qt field", [&] { return qtField({"--multiline"}); }, true},
      {"Qt field off the accessibility bus", [&] { return qtField({"--off-bus"}); }, true},
      {"Qt button", [&] { return qtField({"--button"}); }, false},
      {"Qt button off the accessibility bus",
       [&] {
         return qtField({"--button", "--off-bus"});
       },
       false},
      {"Chromium text area", [&] { return chromium(); }, true},
      {"Chromium page that pastes 2.5 s late",
       [&] {
         return chromium({"--busy", "2500"});
       },
       true},
      {"Chromium run under another name",
       [&] {
         return chromium({"--as", "chrome"});
       },
       true},
      {"Chromium's address bar", [&] { return addressBar(); }, true},
      {"Alacritty", [&] { return terminal(Terminal::alacritty); }, true},
      {"lxterminal", [&] { return terminal(Terminal::lxterminal); }, true},
      {"xterm", [&] { return terminal(Terminal::xterm); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ownClipboard(kUsersClipboard);
    auto target = c.start();
    ASSERT_TRUE(target);
    const qint64 windowProcess = target->windowProcess ? target->windowProcess : target->pid();
    // How each text ended, and whether the person's clipboard was back after it: counted for the
    // summary line, as well as checked. `othersReported`: reports of other windows' texts that
    // may come meanwhile (the left text, which this one takes the place of on the clipboard).
    int exact = 0, lost = 0, doubled = 0, reported = 0, clipboardBack = 0;
    const auto outcome = [&](Target& window, QString& expected, const QString& text, bool takesText,
                             qsizetype othersReported = 0) {
      if (takesText) {
        expected += text;
        window.waitForText(expected);
        const qsizetype times = window.text().count(text);
        (times == 1 ? exact : times == 0 ? lost : doubled) += 1;
        EXPECT_EQ(times, 1) << window.text().toStdString() << "\n" << allLogs();
        EXPECT_LE(logged(kNotRead), othersReported) << allLogs();
        EXPECT_EQ(logged(kPageNotRead), 0) << allLogs();
      } else {
        const qsizetype times = logged(kNotRead) + logged(kNoPasteKey);
        const bool once = times >= 1 && times <= 1 + othersReported;
        reported += once && window.text().isEmpty();
        EXPECT_TRUE(once) << allLogs();
        EXPECT_EQ(window.text(), "");
      }
      EXPECT_FALSE(heldBackReported()) << allLogs();
    };
    const auto clipboardIs = [&](const Formats& formats) {
      const bool back = clipboardHolds(formats);
      clipboardBack += back;
      EXPECT_TRUE(back) << clipboardText();
    };
    const auto frontmostIsTarget = [&] {
      return test::waitUntil(
          [&] {
            const auto front = Workspace::shared().frontmostApplication();
            return front && front->processIdentifier == windowProcess;
          },
          10s);
    };

    QString inTarget;
    dictate(*target, QStringLiteral("第一句。"));
    outcome(*target, inTarget, QStringLiteral("第一句。"), c.takesText);
    clipboardIs(kUsersClipboard);

    {
      auto other = qtField({"--refuse"});
      ASSERT_TRUE(other);
      QString inOther;
      inject(QStringLiteral("另一个窗口。"));
      outcome(*other, inOther, QStringLiteral("另一个窗口。"), true);
      clipboardIs(kUsersClipboard);
    }
    // The other window is gone: the focus is back.
    ASSERT_TRUE(frontmostIsTarget());

    {
      // A window that has stopped gets a dictation, and the person clicks back into the target
      // before it went on: its text stays on the clipboard, unreported (it may read it yet).
      auto stopped = stoppedFieldWithADictation(QStringLiteral("留下的一句。"));
      ASSERT_TRUE(stopped);
      ASSERT_TRUE(activateWindowOf(windowProcess));
      ASSERT_TRUE(frontmostIsTarget());
      EXPECT_TRUE(test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 60s));
      EXPECT_TRUE(leftOnTheClipboard()) << allLogs();
      EXPECT_FALSE(notTaken()) << allLogs();
      // The next dictation here; the stopped window goes on after it, and reads whatever it reads.
      dictate(*target, QStringLiteral("第三句。"));
      outcome(*target, inTarget, QStringLiteral("第三句。"), c.takesText, 1);
      ::kill(pid_t(stopped->pid()), SIGCONT);
      const bool back = clipboardComesBack(kUsersClipboard);
      clipboardBack += back;
      EXPECT_TRUE(back) << clipboardText() << "\n" << allLogs();
    }
    ASSERT_TRUE(frontmostIsTarget());

    // The person copies something new once the text has arrived (or its keys went out) and its
    // paste still waits: their copy stays.
    logs.clear();
    forgetAnnouncedKeys();
    target->beforeDictation();
    TextInjector::shared().inject(QStringLiteral("第二句。"));
    test::waitUntil(
        [&] {
          return c.takesText ? target->hasTaken(QStringLiteral("第二句。"))
                             : SyntheticKeyMarker::shared().consume(55, false) ||
                                   !TextInjector::shared().isTyping();
        },
        20s);
    const Formats copied = {{"UTF8_STRING", "用户新复制的 📋"}, {"text/html", "<i>新</i>"}};
    ownClipboard(copied);
    waitForPaste();
    target->afterDictation();
    // Nothing arrives twice, however late.
    test::spinFor(500ms);
    outcome(*target, inTarget, QStringLiteral("第二句。"), c.takesText);
    clipboardIs(copied);
    std::printf(
        "[ FIGURES  ] %s: %d exact, %d reported, %d lost, %d doubled; clipboard back %d/4\n",
        c.name, exact, reported, lost, doubled, clipboardBack);
    std::fflush(stdout);
  }
}

// A dictation into a button of a window off the accessibility bus (a control that reads no
// paste), and the person at once clicks into the field of the same window: every later dictation
// arrives there, nothing is held back, and the person's clipboard comes back. GTK and Qt answer
// the ask whether they respond each in their own way.
TEST_F(TextInjectorDesktopTest, AfterAPasteIntoAButtonTheFieldGetsEveryDictation) {
  struct Case {
    const char* toolkit;
    std::function<std::unique_ptr<Target>()> start;
  };
  const Case cases[] = {
      {"GTK",
       [&] {
         return gtkField(false, {"--button", "--off-bus"});
       }},
      {"Qt",
       [&] {
         return qtField({"--button", "--off-bus"});
       }},
  };
  ownClipboard(kUsersClipboard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toolkit);
    auto target = c.start();
    ASSERT_TRUE(target);
    logs.clear();
    forgetAnnouncedKeys();
    TextInjector::shared().inject(kOneLine);
    ASSERT_TRUE(
        test::waitUntil([] { return SyntheticKeyMarker::shared().consume(55, false); }, 10s));
    ::kill(pid_t(target->pid()), SIGUSR1);
    ASSERT_TRUE(test::waitUntil([&] { return target->printed("field focused"); }, 20s));
    QString expected;
    for (int i = 1; i <= 5; ++i) {
      SCOPED_TRACE(i);
      const QString text = QStringLiteral("第%1句。").arg(i);
      TextInjector::shared().inject(text);
      expected += text;
      ASSERT_TRUE(target->waitForText(expected)) << target->text().toStdString() << "\n"
                                                 << allLogs();
    }
    waitForPaste();
    EXPECT_EQ(target->text(), expected);
    EXPECT_FALSE(heldBackReported()) << allLogs();
    EXPECT_EQ(
        logs.lines().count(QStringLiteral(
            "[TextInjector] ⚠️ 粘贴的文字没有被任何应用读取，未能送达")),
        1)
        << allLogs();
    expectUsersClipboard(kUsersClipboard);
  }
}

// Without a window manager the focus is PointerRoot: keys go to the window under the pointer, and
// nobody names an active window. A clipboard watcher reads each text soon after the paste keys,
// the field only 2 s after them.
TEST_F(TextInjectorDesktopTest, WithoutWindowManagerTheFieldUnderThePointerGetsTheDictation) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 200, 150);
  XSync(display, False);

  ownClipboard(kUsersClipboard);
  Child watcher;
  ASSERT_TRUE(watcher.start(kBin + "/tolvane-test-clipboard", {"watch", "150"}, "watching"));
  // The window comes up at the top left corner, under the pointer.
  Target target(dir.filePath(QStringLiteral("report")));
  ASSERT_TRUE(target.start("/usr/bin/python3",
                           {kSupport + "/gtk_text_target.py", dir.filePath("report"), "--off-bus",
                            "--paste-delay", "2000"},
                           "ready"));

  pasteInto(target, kOneLine);
  EXPECT_TRUE(watcher.printed("read " + QByteArray::number(kOneLine.toUtf8().size())))
      << "the watcher read the text";
}

// Without a window manager nothing sets the focus again: on no window, the server discards the
// keys. No application is waited for: each dictation is reported once, and the person's clipboard
// comes back.
TEST_F(TextInjectorDesktopTest, WithoutWindowManagerAndTheFocusOnNoWindowEachDictationIsReported) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  const auto closeDisplay = qScopeGuard([&] {
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display);
  });
  // The field comes up under the pointer, which gives it the focus, then the focus goes.
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 200, 150);
  XSync(display, False);
  ownClipboard(kUsersClipboard);
  Target target(dir.filePath(QStringLiteral("report")));
  ASSERT_TRUE(target.start("/usr/bin/python3",
                           {kSupport + "/gtk_text_target.py", dir.filePath("report"), "--off-bus"},
                           "ready"));
  XSetInputFocus(display, None, RevertToNone, CurrentTime);
  XSync(display, False);

  logs.clear();
  TextInjector::shared().pasteText("第一句。");
  TextInjector::shared().pasteText("第二句。");
  waitForPaste();
  EXPECT_EQ(logs.lines().count(QStringLiteral(
                "[TextInjector] ⚠️ 粘贴的文字没有被任何应用读取，未能送达")),
            2)
      << allLogs();
  EXPECT_FALSE(heldBackReported()) << allLogs();
  EXPECT_FALSE(leftOnTheClipboard()) << allLogs();
  EXPECT_EQ(target.text(), "");
}

TEST_F(TextInjectorDesktopTest, ControlCharactersAreNeverTyped) {
  ownClipboard(kUsersClipboard);
  // An escape sequence that would end a bracketed paste, a NUL, a bell, DEL, a carriage return
  // and a C1 control: only line feed and tab of them arrive.
  const QString answer = QStringLiteral("前\u001b[201~中\u0000\u0007\u007f\r\n后\t尾\u009b");
  const QString typed = QStringLiteral("前[201~中\n后\t尾");

  auto field = qtField({"--multiline"});
  ASSERT_TRUE(field);
  inject(answer);
  EXPECT_TRUE(field->waitForText(typed)) << field->text().toStdString();
  field.reset();

  auto shell = terminal();
  ASSERT_TRUE(shell);
  inject(answer);
  EXPECT_TRUE(shell->waitForText(typed)) << shell->text().toStdString();
  EXPECT_TRUE(pasted());
}

}  // namespace
