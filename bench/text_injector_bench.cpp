// From `inject` to the text being readable in a real Qt field on a private desktop: through the
// accessibility bus, and through the paste path (a field that takes no accessibility writes).
// Reports each path's time and, for the paste, our own share beyond its fixed delays (0.05 s
// before the keys and the 30 ms pause before the V press). Runs itself inside
// tests/support/with-desktop.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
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

// A Qt text field of the test target program, frontmost, reporting its text to a file.
class QtField {
 public:
  explicit QtField(const QStringList& extra) {
    report_ = dir_.filePath("report");
    process_.start(QStringLiteral(TOLVANE_BIN_DIR "/tolvane-test-text-target"),
                   QStringList{"--report", report_} + extra);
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
                             AccessibleElement::Value focused;
                             return Accessibility::shared()
                                        .applicationElement(process_.processId())
                                        ->copyAttributeValue(AXAttribute::focusedUIElement,
                                                             focused) == AXError::success;
                           },
                           10s);
  }
  ~QtField() {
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
    test::waitUntil([] { return !TextInjector::shared().isPasting(); }, 10s);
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
