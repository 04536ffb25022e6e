// From a key press to the hotkey notification on the main thread: the X server, the key event
// tap's thread with its grab and verdict, and the queued post to an idle main loop. Runs on a
// private X server (it starts itself under tests/support/with-xvfb when there is no display).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "dictation/global_hotkey_manager.h"
#include "dictation/tolvane_input_controller.h"
#include "platform/key_code_map.h"
#include "platform/log.h"
#include "platform/modifier_flags.h"
#include "platform/notification_center.h"
#include "settings/notifications.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

void sendKey(Display* display, unsigned evdev, bool down) {
  XTestFakeKeyEvent(display, evdev + KeyCodeMap::xKeycodeOffset, down, CurrentTime);
  XFlush(display);
}

// Option+Space pressed again and again with Option held; each sample is one press.
void BM_HotkeyPressToNotification(benchmark::State& state) {
  Display* user = XOpenDisplay(nullptr);
  if (!user) {
    state.SkipWithError("no X display");
    return;
  }
  GlobalHotkeyManager manager;
  manager.setRecordingStateSource([] { return RecordingState::idle; });
  manager.registerHotkey(49, ModifierFlag::option);

  QEventLoop loop;
  Clock::time_point delivered;
  bool wanted = true;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      Notifications::globalHotkey, &context, [&](const Notification& n) {
        if (n.userInfo.value(Notifications::Key::isKeyDown).toBool() != wanted) return;
        delivered = Clock::now();
        loop.quit();
      });

  std::vector<double> samples;
  sendKey(user, KEY_LEFTALT, true);
  XSync(user, False);
  for (auto _ : state) {
    wanted = true;
    const auto sent = Clock::now();
    sendKey(user, KEY_SPACE, true);
    loop.exec();
    const std::chrono::duration<double> latency = delivered - sent;
    state.SetIterationTime(latency.count());
    samples.push_back(latency.count() * 1000);
    wanted = false;
    sendKey(user, KEY_SPACE, false);
    loop.exec();
  }
  sendKey(user, KEY_LEFTALT, false);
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
    std::vector<char*> args{const_cast<char*>(TOLVANE_WITH_XVFB)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(TOLVANE_WITH_XVFB, args.data());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  Log::setEchoToStderr(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
