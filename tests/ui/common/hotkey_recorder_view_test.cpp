// The hotkey recorder, offscreen: key events enter a window as the window system delivers them,
// with the X keycode the keyboard reported.
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include "platform/key_code_map.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/screenshot.h"
#include "support/wait.h"
#include "ui/common/hotkey_recorder_view.h"
#include "ui/common/palette.h"

namespace tolvane::ui {
namespace {

using namespace std::chrono_literals;

// Counts the key presses that reach a widget.
class KeyProbe : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++presses;
    return false;
  }
};

class HotkeyRecorderTest : public ::testing::Test {
 protected:
  HotkeyRecorderTest()
      : view(
            hotkey, [this] { ++writes; }, QStringLiteral("点击录制"), &window) {
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(&view);
    layout->addWidget(&other);
    other.setObjectName("otherField");
    window.show();
    other.setFocus();
    recorder().installEventFilter(&probe);
    other.installEventFilter(&probe);
    test::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    NotificationCenter::defaultCenter().addObserver(Notifications::hotkeyChanged, &observer,
                                                    [this](const Notification&) {
                                                      ++posts;
                                                      writesAtPost = writes;
                                                    });
  }

  HotkeyRecorderWidget& recorder() { return *view.recorder(); }
  void click() { QTest::mouseClick(&recorder(), Qt::LeftButton); }

  // One key as the window receives it: X keycode from the evdev code, Qt key and modifiers.
  bool key(QEvent::Type type, unsigned evdev, int qtKey, Qt::KeyboardModifiers modifiers = {},
           const QString& text = {}, quint32 nativeModifiers = 0) {
    QKeyEvent event(type, qtKey, modifiers, evdev + KeyCodeMap::xKeycodeOffset, 0, nativeModifiers,
                    text);
    return QCoreApplication::sendEvent(window.windowHandle(), &event);
  }
  void tap(unsigned evdev, int qtKey, Qt::KeyboardModifiers modifiers = {},
           const QString& text = {}, quint32 nativeModifiers = 0) {
    key(QEvent::KeyPress, evdev, qtKey, modifiers, text, nativeModifiers);
    key(QEvent::KeyRelease, evdev, qtKey, modifiers, text, nativeModifiers);
  }

  // Lets the queued write and post happen.
  static void settle() { test::spinFor(20ms); }

  HotkeyDescriptor hotkey{HotkeyDescriptor::fnKeyCode, 0};
  int writes = 0;
  int posts = 0;
  int writesAtPost = -1;
  QWidget window;
  HotkeyRecorderView view;
  QLineEdit other;
  QObject observer;
  KeyProbe probe;
};

TEST_F(HotkeyRecorderTest, RecordsOptionSpaceThenWritesAndPostsOnce) {
  EXPECT_EQ(recorder().sizeHint(), QSize(160, 28));
  click();
  ASSERT_TRUE(recorder().isRecording());
  key(QEvent::KeyPress, KEY_LEFTALT, Qt::Key_Alt, Qt::AltModifier);
  key(QEvent::KeyPress, KEY_SPACE, Qt::Key_Space, Qt::AltModifier, " ");
  const HotkeyDescriptor optionSpace{49, ModifierFlag::option};
  // Shown at once; written and announced on a later turn of the main loop.
  EXPECT_EQ(recorder().currentHotkey, optionSpace);
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(writes, 0);
  settle();
  EXPECT_EQ(hotkey, optionSpace);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(writesAtPost, 1);   // the write comes first
  EXPECT_EQ(probe.presses, 1);  // the Option press went on, the Space nowhere

  // Recording is over: keys reach the focused field again.
  other.setFocus();
  tap(KEY_X, Qt::Key_X, {}, "x");
  EXPECT_EQ(other.text(), "x");
}

TEST_F(HotkeyRecorderTest, EndingWithoutACombinationWritesNothing) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"Escape", [&] { tap(KEY_ESC, Qt::Key_Escape); }},
      {"a second click", [&] { click(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    click();
    ASSERT_TRUE(recorder().isRecording());
    c.end();
    settle();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(recorder().currentHotkey, (HotkeyDescriptor{63, 0}));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(posts, 0);
  }
}

TEST_F(HotkeyRecorderTest, ModifierKeysAloneDoNotRecord) {
  click();
  const std::tuple<unsigned, int, Qt::KeyboardModifiers> modifiers[] = {
      {KEY_LEFTALT, Qt::Key_Alt, Qt::AltModifier},
      {KEY_RIGHTALT, Qt::Key_Alt, Qt::AltModifier},
      {KEY_LEFTSHIFT, Qt::Key_Shift, Qt::ShiftModifier},
      {KEY_RIGHTSHIFT, Qt::Key_Shift, Qt::ShiftModifier},
      {KEY_LEFTCTRL, Qt::Key_Control, Qt::ControlModifier},
      {KEY_LEFTMETA, Qt::Key_Meta, Qt::MetaModifier},
      {KEY_RIGHTMETA, Qt::Key_Meta, Qt::MetaModifier},
      {KEY_CAPSLOCK, Qt::Key_CapsLock, {}},
  };
  for (const auto& [evdev, qtKey, modifier] : modifiers) {
    key(QEvent::KeyPress, evdev, qtKey, modifier);
    key(QEvent::KeyRelease, evdev, qtKey, {});
  }
  settle();
  EXPECT_EQ(probe.presses, int(std::size(modifiers)));  // modifier changes pass on
  EXPECT_TRUE(recorder().isRecording());
  EXPECT_EQ(writes, 0);

  // With Command and Shift held, a letter records all of them; Caps Lock is kept too.
  tap(KEY_A, Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier, "A", /*X Lock*/ 0x2);
  settle();
  EXPECT_EQ(hotkey, (HotkeyDescriptor{
                        0, ModifierFlag::command | ModifierFlag::shift | ModifierFlag::capsLock}));
  EXPECT_EQ(hotkey.displayString(), "⇧⌘A");
}

TEST_F(HotkeyRecorderTest, FnIsRecordedOnItsPressAlone) {
  hotkey = {49, ModifierFlag::option};
  view.updateRecorder();
  click();
  // Right Control plays Fn: recorded on its press, whatever else is held.
  key(QEvent::KeyPress, KEY_RIGHTCTRL, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(probe.presses, 1);  // and passed on
  key(QEvent::KeyRelease, KEY_RIGHTCTRL, Qt::Key_Control);
  settle();
  EXPECT_EQ(hotkey, (HotkeyDescriptor{63, 0}));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(posts, 1);
}

TEST_F(HotkeyRecorderTest, KeyboardAloneReachesTheRecorderAndStartsIt) {
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(test::waitUntil([&] { return other.hasFocus(); }));
  tap(KEY_TAB, Qt::Key_Tab);
  ASSERT_TRUE(recorder().hasFocus());
  // The keyboard's focus is marked: an outline around the recorder, on top of it.
  auto* ring = window.findChild<QWidget*>(QStringLiteral("focusRing"));
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->isVisible());
  const QRect shown(recorder().mapTo(ring->parentWidget(), QPoint()), recorder().size());
  EXPECT_TRUE(ring->geometry().contains(shown));
  EXPECT_NE(ring->geometry(), shown);
  ASSERT_TRUE(test::saveScreenshot(window, "hotkey_recorder_keyboard_focus"));

  for (const auto& [evdev, qtKey] :
       {std::pair{KEY_SPACE, Qt::Key_Space}, std::pair{KEY_ENTER, Qt::Key_Return}}) {
    SCOPED_TRACE(qtKey);
    tap(evdev, qtKey);
    ASSERT_TRUE(recorder().isRecording());
    tap(KEY_F6, Qt::Key_F6);
    settle();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(hotkey.displayString(), "F6");
    hotkey = {HotkeyDescriptor::fnKeyCode, 0};
    view.updateRecorder();
  }
  EXPECT_EQ(posts, 2);

  // A mouse click moves the focus without the mark.
  QTest::mouseClick(&other, Qt::LeftButton);
  other.setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(ring->isVisible());
}

TEST_F(HotkeyRecorderTest, Screenshots) {
  hotkey = {49, ModifierFlag::option};
  view.updateRecorder();
  ASSERT_TRUE(test::saveScreenshot(view, "hotkey_recorder_idle"));
  const QImage idle = view.grab().toImage();
  click();
  ASSERT_TRUE(test::saveScreenshot(view, "hotkey_recorder_recording"));
  const QImage recording = view.grab().toImage();
  // The recording state has the accent border; the idle one does not.
  const QColor accent = Palette::accent();
  auto border = [](const QImage& image) { return image.pixelColor(image.width() / 2, 1); };
  EXPECT_EQ(border(recording).blue(), accent.blue());
  EXPECT_NE(border(idle).blue(), accent.blue());
  EXPECT_EQ(HotkeyRecorderWidget::recordingText(), "Recording...");
}

// To a screen reader the recorder is a button telling the hotkey it shows, whose press action
// starts and ends a recording.
TEST_F(HotkeyRecorderTest, AScreenReaderHearsAButtonThatTellsTheHotkey) {
  recorder().setAccessibleName(QString());
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&recorder());
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->role(), QAccessible::Button);
  EXPECT_EQ(spoken->text(QAccessible::Name), recorder().currentHotkey.displayString());
  QAccessibleActionInterface* actions = spoken->actionInterface();
  ASSERT_NE(actions, nullptr);
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(recorder().isRecording());
  EXPECT_EQ(spoken->text(QAccessible::Value), HotkeyRecorderWidget::recordingText());
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(recorder().isRecording());
}

}  // namespace
}  // namespace tolvane::ui
