// From a key press to the hotkey notification on the main thread, for the default hotkey (the right
// Control key playing Fn): the X server, the key event tap's thread with its grab and verdict, and
// the queued post to an idle main loop. Runs on a private X server (it starts itself under
// tests/support/with-xvfb when there is no display). A press that is not announced within 2 s ends
// the run as failed rather than waiting for ever.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "dictation/global_hotkey_manager.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/key_code_map.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "run_benchmarks.h"
#include "settings/hotkey_descriptor.h"
#include "settings/notifications.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTimeout = std::chrono::seconds(2);
void sendKey(Display* display, unsigned evdev, bool down) {
  XTestFakeKeyEvent(display, evdev + KeyCodeMap::xKeycodeOffset, down, CurrentTime);
  XFlush(display);
}

// The right Control key pressed and released again and again; each sample is one press.
void BM_HotkeyPressToNotification(benchmark::State& state) {
  Display* user = XOpenDisplay(nullptr);
  if (!user) {
    state.SkipWithError("no X display");
    return;
  }
  GlobalHotkeyManager manager;
  manager.setRecordingStateSource([] { return RecordingState::idle; });
  manager.registerHotkey(HotkeyDescriptor::fnKeyCode, 0);

  QEventLoop loop;
  Clock::time_point delivered;
  bool wanted = true;
  bool posted = false;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::globalHotkey, &context, [&](const Notification& n) {
        if (n.userInfo.value(Notifications::Key::isKeyDown).toBool() != wanted) return;
        delivered = Clock::now();
        posted = true;
        loop.quit();
      });
  // Sends the key and runs the loop until the notification it should give, or the time-out.
  auto sendAndWait = [&](bool down) {
    wanted = down;
    posted = false;
    sendKey(user, KEY_RIGHTCTRL, down);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(kTimeout);
    if (!posted) loop.exec();
    return posted;
  };

  std::vector<double> samples;
  for (auto _ : state) {
    const auto sent = Clock::now();
    if (!sendAndWait(true)) {
      state.SkipWithError("a press of the hotkey was not announced within 2 s");
      break;
    }
    const std::chrono::duration<double> latency = delivered - sent;
    state.SetIterationTime(latency.count());
    samples.push_back(latency.count() * 1000);
    if (!sendAndWait(false)) {
      state.SkipWithError("a release of the hotkey was not announced within 2 s");
      break;
    }
  }
  sendKey(user, KEY_RIGHTCTRL, false);
  XSync(user, False);
  manager.unregister();
  XCloseDisplay(user);

  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = samples[samples.size() * 95 / 100];
    state.counters["max_ms"] = samples.back();
  }
}
BENCHMARK(BM_HotkeyPressToNotification)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    // Our own X server, so that no real session's keyboard is touched.
    return tolvane::bench::runUnder(TOLVANE_WITH_XVFB, argc, argv);
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  Log::setEchoToStderr(false);
  benchmark::Initialize(&argc, argv);
  return tolvane::bench::runBenchmarks();
}
