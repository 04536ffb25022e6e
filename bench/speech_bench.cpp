// The speech path around the library: the silence gate and segmentation over long recordings,
// and what our decode wrapper costs over calling the library directly.
#include <benchmark/benchmark.h>

#include <QString>

#include <cmath>
#include <vector>

#include "platform/log.h"
#include "speech/model_discovery.h"
#include "speech/offline_recognizer.h"
#include "speech/segmentation.h"
#include "speech/sherpa_onnx_api.h"

using namespace tolvane;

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

void BM_DecodeThroughOurWrapper(benchmark::State& state) {
  const auto recognizer = OfflineRecognizer::create(tinyModel());
  for (auto _ : state) benchmark::DoNotOptimize(recognizer->decode(twoSeconds()));
}
BENCHMARK(BM_DecodeThroughOurWrapper)->Unit(benchmark::kMicrosecond);

void BM_DecodeCallingTheLibraryDirectly(benchmark::State& state) {
  const QByteArray model = tinyModel().model.toUtf8(), tokens = tinyModel().tokens.toUtf8();
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.paraformer.model = model.constData();
  config.model_config.tokens = tokens.constData();
  config.model_config.num_threads = 2;
  config.decoding_method = "greedy_search";
  const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
  const std::vector<float>& samples = twoSeconds();
  for (auto _ : state) {
    const SherpaOnnxOfflineStream* stream = SherpaOnnxCreateOfflineStream(recognizer);
    SherpaOnnxAcceptWaveformOffline(stream, 16000, samples.data(), int32_t(samples.size()));
    SherpaOnnxDecodeOfflineStream(recognizer, stream);
    const SherpaOnnxOfflineRecognizerResult* result = SherpaOnnxGetOfflineStreamResult(stream);
    benchmark::DoNotOptimize(result->text);
    SherpaOnnxDestroyOfflineRecognizerResult(result);
    SherpaOnnxDestroyOfflineStream(stream);
  }
  SherpaOnnxDestroyOfflineRecognizer(recognizer);
}
BENCHMARK(BM_DecodeCallingTheLibraryDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
