// The application program from its start to "🚀" (start-up done), with a tiny speech model
// installed, and the resident memory of the idle process once start-up is done and the model
// has loaded. The tiny model's weights are a few KB, so the memory is the application's own.
// Runs on the offscreen platform, without a cloud service to answer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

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

void StartUpToReady(benchmark::State& state) {
  tolvane::test::TempEnvironment env;
  const QProcessEnvironment environment = environmentWithModel(env);
  for (auto _ : state) {
    tolvane::test::AppProcess app(QStringLiteral(TOLVANE_EXECUTABLE));
    app.process().setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    app.start();
    if (!app.waitForOutput(kReady)) {
      state.SkipWithError("start-up did not finish");
      break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    state.PauseTiming();
    app.terminate();
    state.ResumeTiming();
  }
}
BENCHMARK(StartUpToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
