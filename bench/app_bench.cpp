// The application program from its start to "🚀" (start-up done) and, apart, to the speech
// model's ready line (the model loads after start-up is done), with a tiny speech model
// installed; and the resident memory of the idle process once the model has loaded. The tiny
// model's weights are a few KB, so the times and the memory are the application's own. Runs on
// the offscreen platform, without a cloud service to answer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "run_benchmarks.h"
#include "support/app_process.h"
#include "support/temp_environment.h"

namespace {

const QString kReady = QStringLiteral("[Tolvane] 🚀");
const QString kModelLoaded = QStringLiteral("[Tolvane] ✅ 语音识别已就绪");

// A fresh home with the tiny model installed where the application looks first.
QProcessEnvironment environmentWithModel(const tolvane::test::TempEnvironment& env) {
  const QString model = env.dataHome() + "/Tolvane/Models/ASR/paraformer";
  QDir().mkpath(model);
  for (const char* name : {"model.int8.onnx", "tokens.txt"}) {
    QFile::copy(QStringLiteral(TOLVANE_TINY_MODELS_DIR "/paraformer-zh-tiny/") + name,
                model + "/" + name);
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  environment.insert("XDG_RUNTIME_DIR", env.root());
  environment.insert("TOLVANE_API_BASE_URL", "http://127.0.0.1:9");  // nothing answers
  return environment;
}

// Resident memory of a process in KiB, from /proc.
double residentKiB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble();
  }
  return 0;
}

// From the launch to the line that starts with `line`, in each iteration a fresh process.
void startUpTo(benchmark::State& state, const QString& line) {
  tolvane::test::TempEnvironment env;
  const QProcessEnvironment environment = environmentWithModel(env);
  for (auto _ : state) {
    tolvane::test::AppProcess app(QStringLiteral(TOLVANE_EXECUTABLE));
    app.process().setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    app.start();
    if (!app.waitForOutput(line)) {
      state.SkipWithError("the awaited line was not logged");
      break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    app.terminate();
    state.ResumeTiming();
  }
}

void StartUpToReady(benchmark::State& state) {
  startUpTo(state, kReady);
}
BENCHMARK(StartUpToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void StartUpToModelLoaded(benchmark::State& state) {
  startUpTo(state, kModelLoaded);
}
BENCHMARK(StartUpToModelLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void IdleResidentMemory(benchmark::State& state) {
  tolvane::test::TempEnvironment env;
  const QProcessEnvironment environment = environmentWithModel(env);
  double kib = 0;
  for (auto _ : state) {
    tolvane::test::AppProcess app(QStringLiteral(TOLVANE_EXECUTABLE));
    app.process().setProcessEnvironment(environment);
    app.start();
    if (!app.waitForOutput(kModelLoaded)) {
      state.SkipWithError("the model did not load");
      break;
    }
    tolvane::test::spinFor(std::chrono::seconds(1));  // idle
    kib = residentKiB(app.process().processId());
    app.terminate();
  }
  state.counters["resident_MiB"] = kib / 1024.0;
}
BENCHMARK(IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  return tolvane::bench::runBenchmarks();
}
