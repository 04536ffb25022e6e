// From `inject` to the text being readable in a real Qt field on a private desktop: through the
// accessibility bus, and through the paste path (a field that takes no accessibility writes).
// Reports each path's time and, for the paste, our own share beyond its fixed delays (0.05 s
// before the keys and the 30 ms pause before the V press). Then the insertion into a GTK field
// holding a short text and one holding a 200 000-character document, with the longest stall of
// our main loop (the largest gap between the ticks of a 1 ms timer) while it runs. Runs itself
// inside tests/support/with-desktop.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "dictation/text_injector.h"
#include "platform/accessibility.h"
#include "platform/log.h"
#include "platform/workspace.h"
#include "run_benchmarks.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// A text field of a test target program, frontmost and shown on the accessibility bus, reporting
// its text to a file.
class TargetField {
 public:
  TargetField(const QString& program,
              const std::function<QStringList(const QString& report)>& arguments) {
    report_ = dir_.filePath("report");
    process_.start(program, arguments(report_));
    QByteArray output;
    ready_ = test::waitUntil(
        [&] {
          output += process_.readAllStandardOutput();
          const auto front = Workspace::shared().frontmostApplication();
          return output.contains("ready\n") && front &&
                 front->processIdentifier == process_.processId();
        },
        20s);
    // Until the accessibility bus shows the field.
    ready_ = ready_ && test::waitUntil(
                           [&] {
                             AccessibleElementRef focused;
                             return Accessibility::shared()
                                        .applicationElement(process_.processId())
                                        ->focusedElement(focused) == AccessibilityError::success;
                           },
                           10s);
  }
  ~TargetField() {
    process_.terminate();
    process_.waitForFinished(2000);
  }
  bool ready() const { return ready_; }
  bool endsWith(const QString& text) const {
    QFile file(report_);
    return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).endsWith(text);
  }

 private:
  QTemporaryDir dir_;
  QString report_;
  QProcess process_;
  bool ready_ = false;
};

// A Qt text field of the test target program.
class QtField : public TargetField {
 public:
  explicit QtField(const QStringList& extra)
      : TargetField(QStringLiteral(TOLVANE_BIN_DIR "/tolvane-test-text-target"),
                    [&](const QString& report) {
                      return QStringList{QStringLiteral("--report"), report} + extra;
                    }) {}
};

// The GTK test target's field, holding a document of `fill` characters with the caret at its end.
class GtkField : public TargetField {
 public:
  explicit GtkField(int fill)
      : TargetField(QStringLiteral("/usr/bin/python3"), [&](const QString& report) {
          return QStringList{QStringLiteral(TOLVANE_TEST_SUPPORT_DIR "/gtk_text_target.py"), report,
                             QStringLiteral("--fill"), QString::number(fill)};
        }) {}
};

// The largest gap between the ticks of a 1 ms timer on the main loop since the last take.
class StallWatch {
 public:
  StallWatch() {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start(1);
  }
  // Restarts the measure: the gap that ends at the next tick counts from now.
  void reset() {
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
  }
  double longestMs() const { return longest_ / 1e6; }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

void insertIntoGtkField(benchmark::State& state) {
  Log::setEchoToStderr(false);
  GtkField field(int(state.range(0)));
  if (!field.ready()) {
    state.SkipWithError("the target did not come up");
    return;
  }
  StallWatch watch;
  int n = 0;
  double longestStall = 0;
  double stallSum = 0;
  for (auto _ : state) {
    const QString text = QStringLiteral("第%1句。").arg(++n);
    watch.reset();
    QElapsedTimer clock;
    clock.start();
    TextInjector::shared().inject(text);
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    // The tick that ends the gap comes once the event loop runs again.
    test::spinFor(5ms);
    longestStall = std::max(longestStall, watch.longestMs());
    stallSum += watch.longestMs();
    if (TextInjector::shared().isPasting() ||
        !test::waitUntil([&] { return field.endsWith(text); }, 5s)) {
      state.SkipWithError("the text was not inserted through the accessibility bus");
      break;
    }
  }
  if (n > 0) {
    state.counters["longest_stall_ms"] = benchmark::Counter(longestStall);
    state.counters["mean_stall_ms"] = benchmark::Counter(stallSum / n);
  }
}

void injectUntilReadable(benchmark::State& state, const QStringList& targetArgs,
                         std::chrono::milliseconds fixedDelays, std::chrono::milliseconds settle) {
  Log::setEchoToStderr(false);
  QtField field(targetArgs);
  if (!field.ready()) {
    state.SkipWithError("the target did not come up");
    return;
  }
  int n = 0;
  double beyond = 0;
  for (auto _ : state) {
    const QString text = QStringLiteral("第%1句。").arg(++n);
    QElapsedTimer clock;
    clock.start();
    TextInjector::shared().inject(text);
    if (!test::waitUntil([&] { return field.endsWith(text); }, 5s)) {
      state.SkipWithError("the text did not arrive");
      break;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    state.SetIterationTime(seconds);
    beyond += seconds - std::chrono::duration<double>(fixedDelays).count();
    // The paste's restore runs before the next dictation.
    test::waitUntil([] { return !TextInjector::shared().isTyping(); }, 10s);
    test::spinFor(settle);
  }
  if (n > 0) {
    state.counters["beyond_fixed_ms"] = benchmark::Counter(beyond * 1000 / n);
  }
}

void BM_AccessibilityInsertion(benchmark::State& state) {
  injectUntilReadable(state, {"--multiline"}, 0ms, 20ms);
}
void BM_PastePath(benchmark::State& state) {
  // The target asks us for the clipboard on the V press, and our event loop answers it in the
  // pause after it: the delay before the keys and the first pause come before the text can
  // arrive.
  injectUntilReadable(state, {"--refuse"}, TextInjector::keyStepDelay + TextInjector::keyPause,
                      20ms);
}

BENCHMARK(BM_AccessibilityInsertion)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// A short field and a 200 000-character document.
void BM_GtkFieldInsertion(benchmark::State& state) {
  insertIntoGtkField(state);
}

BENCHMARK(BM_GtkFieldInsertion)
    ->Arg(20)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PastePath)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark needs a desktop with the accessibility bus: start one around itself.
  if (qEnvironmentVariableIsEmpty("TOLVANE_BENCH_DESKTOP")) {
    std::vector<char*> args{const_cast<char*>(TOLVANE_WITH_DESKTOP), const_cast<char*>("env"),
                            const_cast<char*>("TOLVANE_BENCH_DESKTOP=1")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(TOLVANE_WITH_DESKTOP, args.data());
    return 1;
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  return tolvane::bench::runBenchmarks();
}
