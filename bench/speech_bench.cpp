// The speech path around the library: the silence gate and segmentation over long recordings,
// what our decode wrapper costs over calling the library directly, the start-up of the
// recognizer with and without a remembered model check, and how long the main loop pauses while
// a press meets a sound server that stopped answering (on a private PulseAudio server).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/audio_engine.h"
#include "platform/log.h"
#include "run_benchmarks.h"
#include "speech/model_check.h"
#include "speech/model_discovery.h"
#include "speech/offline_recognizer.h"
#include "speech/segmentation.h"
#include "speech/sherpa_onnx_api.h"
#include "speech/speech_recognizer.h"
#include "support/main_loop_watchdog.h"
#include "support/wait.h"

using namespace tolvane;
using namespace std::chrono_literals;

namespace {

// Speech-like loudness with a short pause every 7 s.
std::vector<float> recording(std::size_t seconds) {
  std::vector<float> samples(seconds * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool pause = (i / 16000) % 7 == 6 && i % 16000 < 3200;
    samples[i] = pause ? 0.0f : 0.3f * std::sin(0.07f * float(i)) * std::sin(0.0003f * float(i));
  }
  return samples;
}

void BM_SilenceGateAndSegmentation(benchmark::State& state) {
  Log::setEchoToStderr(false);
  const std::vector<float> samples = recording(static_cast<std::size_t>(state.range(0)));
  const Segmentation::Decoder noDecode = [](std::span<const float>) { return QString(); };
  for (auto _ : state) benchmark::DoNotOptimize(Segmentation::recognize(samples, noDecode));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SilenceGateAndSegmentation)->Arg(600)->Unit(benchmark::kMillisecond);

const ModelPaths& tinyModel() {
  static const ModelPaths paths =
      modelPathsIn(QStringLiteral(TOLVANE_TINY_MODELS_DIR) + "/paraformer-zh-tiny").value();
  return paths;
}

const std::vector<float>& twoSeconds() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(32000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(0.1727f * float(i));
    return s;
  }();
  return samples;
}

// Our wrapper against calling the library directly, on the same model and samples. The two
// alternate within each iteration (and swap places every other one), so that warm-up and clock
// changes weigh on both alike. Reported as the mean time of each, in microseconds.
void BM_DecodeWrapperAgainstLibrary(benchmark::State& state) {
  const auto wrapper = OfflineRecognizer::create(tinyModel());
  const QByteArray model = tinyModel().model.toUtf8(), tokens = tinyModel().tokens.toUtf8();
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.paraformer.model = model.constData();
  config.model_config.tokens = tokens.constData();
  config.model_config.num_threads = 2;
  config.decoding_method = "greedy_search";
  const SherpaOnnxOfflineRecognizer* library = SherpaOnnxCreateOfflineRecognizer(&config);
  const std::vector<float>& samples = twoSeconds();

  const auto throughWrapper = [&] { benchmark::DoNotOptimize(wrapper->decode(samples)); };
  const auto direct = [&] {
    const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(library);
    SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data(), int32_t(samples.size()));
    SherpaOnnxDecodeOfflineStream(library, stream);
    const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
    benchmark::DoNotOptimize(result->text);
    SherpaOnnxDestroyOfflineRecognizerResult(result);
    SherpaOnnxDestroyOfflineStream(stream);
  };
  using Clock = std::chrono::steady_clock;
  const auto timed = [](const auto& run) {
    const auto begin = Clock::now();
    run();
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  };
  double wrapperTotal = 0, libraryTotal = 0;
  bool wrapperFirst = true;
  for (auto _ : state) {
    if (wrapperFirst) {
      wrapperTotal += timed(throughWrapper);
      libraryTotal += timed(direct);
    } else {
      libraryTotal += timed(direct);
      wrapperTotal += timed(throughWrapper);
    }
    wrapperFirst = !wrapperFirst;
  }
  SherpaOnnxDestroyOfflineRecognizer(library);
  const double n = double(state.iterations());
  state.counters["wrapper_us"] = wrapperTotal / n;
  state.counters["library_us"] = libraryTotal / n;
  state.counters["overhead_us"] = (wrapperTotal - libraryTotal) / n;
}
BENCHMARK(BM_DecodeWrapperAgainstLibrary)->Unit(benchmark::kMicrosecond);

// An engine that never captures: start-up only warms it up.
class SilentEngine final : public AudioEngine {
 public:
  AudioFormat inputFormat() override { return {16000, 1, AudioFormat::SampleType::Float}; }
  bool start(QString&) override { return true; }
  void stop() override {}
};

// From prepare() to a ready recognizer, with the tiny model: once with a model check
// remembered from an earlier start, once without (the check runs in a child process).
// A home in `home` whose one installed model is the tiny one; returns the model's folder.
QString installTinyModel(const QTemporaryDir& home) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    qputenv(name, home.path().toUtf8());
  }
  qputenv("TOLVANE_RESOURCES_DIR", (home.path() + "/no-resources").toUtf8());
  const QString folder = userModelRoot() + "/paraformer";
  QDir().mkpath(folder);
  for (const char* name : {"model.int8.onnx", "tokens.txt"}) {
    QFile::copy(QStringLiteral(TOLVANE_TINY_MODELS_DIR) + "/paraformer-zh-tiny/" + name,
                folder + "/" + name);
  }
  return folder;
}

void BM_StartUp(benchmark::State& state) {
  const bool remembered = state.range(0) != 0;
  QTemporaryDir home;
  const QString folder = installTinyModel(home);
  const auto paths = modelPathsIn(folder).value();
  if (remembered) ModelCheck::verify(paths);
  for (auto _ : state) {
    if (!remembered) QFile::remove(ModelCheck::recordFile());
    SpeechRecognizer recognizer([] { return std::make_unique<SilentEngine>(); });
    QEventLoop loop;
    QObject::connect(&recognizer, &SpeechRecognizer::loadFinished, &loop, &QEventLoop::quit);
    const auto begin = std::chrono::steady_clock::now();
    recognizer.prepare();
    loop.exec();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    if (!recognizer.isReady()) state.SkipWithError("the model did not load");
  }
}
BENCHMARK(BM_StartUp)
    ->ArgName("remembered_check")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// The longest pause of the main loop while a press meets a sound server that stopped answering:
// from the start of the recording until the start has failed at its bound and the recording has
// stopped. The server is paused for each press and resumed after it.
void BM_PressMeetsAStalledSoundServer(benchmark::State& state) {
  QTemporaryDir home;
  installTinyModel(home);
  SpeechRecognizer recognizer([] { return std::make_unique<PulseAudioEngine>(); });
  QEventLoop loop;
  QObject::connect(&recognizer, &SpeechRecognizer::loadFinished, &loop, &QEventLoop::quit);
  recognizer.prepare();
  loop.exec();
  if (!recognizer.isReady()) {
    state.SkipWithError("the model did not load");
    return;
  }
  std::atomic<int> failures = 0;  // logged on the capture queue
  std::atomic<int> starts = 0;
  const int sink = Log::addSink([&](Log::Level, const QString& line) {
    if (line.startsWith(QStringLiteral("[ASR] ❌ AVAudioEngine 启动失败: "))) ++failures;
    if (line.startsWith(QStringLiteral("[ASR] 🎙 AVAudioEngine 已启动"))) ++starts;
  });
  // One recording that starts first: the engine learns the input, as once anything was recorded.
  // (The warm-up may still be connecting when the model is ready, and a start that never learnt
  // the input fails at the converter, before it meets the server.)
  recognizer.startRecording();
  const bool started = test::waitUntil([&] { return starts > 0; }, 20s);
  recognizer.stopRecording();
  if (!started) {
    Log::removeSink(sink);
    state.SkipWithError("the first recording did not start");
    return;
  }
  const QString control = qEnvironmentVariable("TOLVANE_PULSE_CONTROL");
  for (auto _ : state) {
    QProcess::execute(control, {QStringLiteral("stop")});
    const int before = failures;
    test::MainLoopWatchdog watchdog;
    watchdog.start();
    recognizer.startRecording();
    const bool failed = test::waitUntil([&] { return failures > before; }, 30s);
    const QFuture<QString> text = recognizer.stopRecordingAsync();
    test::waitUntil([&] { return text.isFinished(); }, 30s);
    watchdog.stop();
    QProcess::execute(control, {QStringLiteral("continue")});
    if (!failed) {
      state.SkipWithError("the start did not fail at its bound");
      break;
    }
    state.SetIterationTime(watchdog.longestGapMs() / 1000);
  }
  Log::removeSink(sink);
}
BENCHMARK(BM_PressMeetsAStalledSoundServer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("TOLVANE_PULSE_CONTROL")) {
    // A sound server of our own, which the benchmark may pause without touching the desktop's.
    return tolvane::bench::runUnder(TOLVANE_WITH_PULSEAUDIO, argc, argv);
  }
  QCoreApplication app(argc, argv);
  Log::setEchoToStderr(false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  return tolvane::bench::runBenchmarks();
}
