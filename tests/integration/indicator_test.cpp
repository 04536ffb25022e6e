// Runs inside tests/support/with-xvfb: the floating indicator on a real X server with a window
// manager, over a real application that has the keyboard focus.
#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "overlay/floating_window_controller.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"
#include "support/wait.h"

// Xlib's macros clash with Qt and gtest names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/x11_desktop.h"

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

class Desktop : public X11Desktop {
 public:
  ~Desktop() {
    for (QProcess* process : {&target_, &compositor_, &windowManager_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->terminate();
      if (!process->waitForFinished(3000)) process->kill();
      process->waitForFinished(3000);
    }
  }

  bool startWindowManager() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("XDG_CONFIG_HOME", home_.path() + "/config");
    windowManager_.setProcessEnvironment(env);
    windowManager_.start("openbox", {"--sm-disable"});
    return waitUntil([&] { return hasWindowManager(); }, 10s);
  }
  bool startCompositor() {
    compositor_.start("xcompmgr", {});
    return waitUntil(
        [&] {
          const Atom selection = XInternAtom(display(), "_NET_WM_CM_S0", False);
          return XGetSelectionOwner(display(), selection) != None;
        },
        10s);
  }
  // A real application window that takes the keyboard focus.
  bool startTarget() {
    target_.start("xev", {"-name", "focus-target", "-geometry", "1000x760+100+10"});
    // Focused as a user would: a click into it once it is on screen.
    waitUntil([&] { return isTargetActive(); }, 10s);
    return waitUntil(
        [&] {
          if (isTargetActive()) return true;
          click(QPoint(340, 240));
          spinFor(100ms);
          return isTargetActive();
        },
        10s);
  }

  bool isTargetActive() {
    const Window active = activeWindow();
    if (active == None) return false;
    char* name = nullptr;
    if (!XFetchName(display(), active, &name) || !name) return false;
    const bool target = QByteArray(name) == "focus-target";
    XFree(name);
    return target;
  }
  // The window with the keyboard focus belongs to the target (it may be a child or the frame).
  bool targetHasInputFocus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    const Window active = activeWindow();
    for (Window w = focus; w != None && w != PointerRoot;) {
      if (w == active) return true;
      Window root = None, parent = None, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(display(), w, &root, &parent, &children, &count)) break;
      if (children) XFree(children);
      if (parent == root) break;
      w = parent;
    }
    return false;
  }

  // Whether `window` is the topmost mapped child of the root window.
  bool isOnTop(Window window) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display(), DefaultRootWindow(display()), &root, &parent, &children, &count)) {
      return false;
    }
    Window top = None;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display(), children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        top = children[i];
      }
    }
    if (children) XFree(children);
    return top == window;
  }

 private:
  QTemporaryDir home_;
  QProcess windowManager_;
  QProcess compositor_;
  QProcess target_;
};

class IndicatorOnDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under with-xvfb";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(desktop.display());
    ASSERT_TRUE(desktop.startWindowManager());
  }
  // The panel, kept for good by the controller as the application keeps it, goes with the test:
  // left on screen, it would stand in front of the next test's target.
  void TearDown() override { delete controller.panel(); }

  // The screen as it looks around the panel's place.
  QImage grabPanelArea() {
    QCoreApplication::processEvents();
    XSync(desktop.display(), False);
    return QGuiApplication::primaryScreen()->grabWindow(0, 620, 712, 40, 40).toImage();
  }

  // The panel's place once the target's window is drawn all over it: every pixel its light
  // background (the root window below is black, and a window just mapped may not be drawn yet).
  QImage grabTargetBehindPanelArea() {
    QImage image;
    const bool drawn = waitUntil([&] {
      image = grabPanelArea();
      const QRgb background = image.pixel(0, 0);
      if (qGray(background) <= 128) return false;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (image.pixel(x, y) != background) return false;
        }
      }
      return true;
    });
    EXPECT_TRUE(drawn) << "the target is drawn behind the panel's place";
    return image;
  }

  // The panel's place once the whole circle is on screen there, its middle and its left edge
  // (it grows into place; a busy machine may take a while).
  QImage grabPanelAreaOnceDrawn(const QImage& before) {
    QImage after;
    const bool drawn = waitUntil([&] {
      after = grabPanelArea();
      return after.pixel(20, 20) != before.pixel(20, 20) &&
             after.pixel(6, 20) != before.pixel(6, 20);
    });
    EXPECT_TRUE(drawn) << "the circle is drawn";
    return after;
  }

  void showIndicatorOverTheTarget(FloatingWindowController& controller) {
    ASSERT_TRUE(desktop.startTarget());
    controller.setupPanel();
    controller.observeNotifications();
    NotificationCenter::defaultCenter().post(Notifications::startRecording);
    ASSERT_TRUE(waitUntil([&] { return controller.panel()->isVisible(); }));
    spinFor(500ms);
  }

  Desktop desktop;
  FloatingPanelState state;
  FloatingWindowController controller{state};
};

TEST_F(IndicatorOnDesktopTest, ShownAndClickedItNeverTakesTheFocus) {
  showIndicatorOverTheTarget(controller);
  QWidget* panel = controller.panel();

  // The window system reports the frame a moment after the window is mapped.
  // Where the window system has it: centred, 48 above the bottom of the 1280 x 800 screen.
  const Window panelWindow = panel->winId();
  waitUntil([&] { return desktop.geometry(panelWindow) == QRect(620, 712, 40, 40); }, 5s);
  EXPECT_EQ(desktop.geometry(panelWindow), QRect(620, 712, 40, 40))
      << "Qt's idea: " << panel->frameGeometry().x() << "," << panel->frameGeometry().y() << " "
      << panel->frameGeometry().width() << "x" << panel->frameGeometry().height();
  EXPECT_TRUE(desktop.isOnTop(panelWindow)) << "above every other window";
  EXPECT_TRUE(desktop.isTargetActive())
      << "active: " << desktop.activeWindow() << " panel: " << panel->winId();
  EXPECT_TRUE(desktop.targetHasInputFocus());
  EXPECT_FALSE(panel->isActiveWindow());
  EXPECT_EQ(QApplication::activeWindow(), nullptr);

  desktop.click(panel->frameGeometry().center());
  spinFor(300ms);
  EXPECT_TRUE(desktop.isTargetActive()) << "a click on the badge leaves the focus where it was";
  EXPECT_TRUE(desktop.targetHasInputFocus());
  EXPECT_EQ(QApplication::activeWindow(), nullptr);

  // Through a whole dictation and back to hidden.
  for (const QString& name :
       {Notifications::stopRecording, Notifications::startOptimizing, Notifications::idle}) {
    NotificationCenter::defaultCenter().post(name);
    spinFor(100ms);
    EXPECT_TRUE(desktop.isTargetActive()) << name.toStdString();
  }
  EXPECT_FALSE(panel->isVisible());
}

// The panel's corners show what lies below it, whether a compositor draws its transparency or
// the window system cuts its shape, and the target keeps the focus.
struct ClearAroundTheCircle {
  const char* name;
  bool compositor;
  const char* screenshot;
};
void PrintTo(const ClearAroundTheCircle& row, std::ostream* out) {
  *out << row.name;
}

class IndicatorClearAroundTheCircleTest
    : public IndicatorOnDesktopTest,
      public ::testing::WithParamInterface<ClearAroundTheCircle> {};

TEST_P(IndicatorClearAroundTheCircleTest, ClearOutsideTheCircle) {
  if (GetParam().compositor) ASSERT_TRUE(desktop.startCompositor());
  ASSERT_TRUE(desktop.startTarget());
  const QImage before = grabTargetBehindPanelArea();
  controller.setupPanel();
  controller.observeNotifications();
  NotificationCenter::defaultCenter().post(Notifications::startRecording);
  const QImage after = grabPanelAreaOnceDrawn(before);
  after.save(QStringLiteral(TOLVANE_SCREENSHOTS_DIR "/") + GetParam().screenshot);
  EXPECT_EQ(after.pixel(1, 1), before.pixel(1, 1)) << "the corner shows what lies below";
  EXPECT_EQ(after.pixel(38, 38), before.pixel(38, 38));
  EXPECT_TRUE(desktop.isTargetActive());
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, IndicatorClearAroundTheCircleTest,
    ::testing::Values(ClearAroundTheCircle{"WithoutACompositor", false, "indicator_on_desktop.png"},
                      ClearAroundTheCircle{"WithACompositor", true,
                                           "indicator_on_desktop_composited.png"}),
    [](const ::testing::TestParamInfo<ClearAroundTheCircle>& info) {
      return std::string(info.param.name);
    });

}  // namespace
