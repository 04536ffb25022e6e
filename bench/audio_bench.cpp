// The work done for every captured buffer: conversion to 16 kHz mono and the display level.
// Items are input frames (conversion) or output samples (level); "audio_s" per second is the
// multiple of real time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio_converter.h"
#include "platform/audio_level.h"

using namespace tolvane;

namespace {

const AudioFormat kStereo48k{48000, 2, AudioFormat::SampleType::Int16};

// Speech-like loudness: a 220 Hz tone with overtones, at about a tenth of full scale.
QByteArray stereoBuffer(int frames) {
  std::vector<std::int16_t> samples;
  samples.reserve(std::size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = i / kStereo48k.sampleRate;
    double v = 0;
    for (int k = 1; k <= 5; ++k) v += std::sin(2 * std::numbers::pi * 220 * k * t) / k;
    const auto s = static_cast<std::int16_t>(std::lround(2500 * v));
    samples.push_back(s);
    samples.push_back(s);
  }
  return QByteArray(reinterpret_cast<const char*>(samples.data()),
                    static_cast<qsizetype>(samples.size() * sizeof(std::int16_t)));
}

void setRates(benchmark::State& state, double items, double seconds) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
  state.counters["audio_s"] =
      benchmark::Counter(state.iterations() * seconds, benchmark::Counter::kIsRate);
}

void BM_Convert(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const AudioBuffer buffer{kStereo48k, stereoBuffer(frames)};
  auto converter = AudioConverter::create(kStereo48k);
  for (auto _ : state) {
    std::vector<float> out = converter->convert(buffer);
    benchmark::DoNotOptimize(out.data());
  }
  setRates(state, frames, frames / kStereo48k.sampleRate);
}
// 20 ms, and the tap size the recognizer asks for.
BENCHMARK(BM_Convert)->Arg(960)->Arg(4096);

void BM_Level(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  auto converter = AudioConverter::create(kStereo48k);
  std::vector<float> samples;
  while (samples.size() < AudioConverter::outputCapacity(frames, kStereo48k.sampleRate)) {
    const auto out = converter->convert(AudioBuffer{kStereo48k, stereoBuffer(frames)});
    samples.insert(samples.end(), out.begin(), out.end());
  }
  samples.resize(AudioConverter::outputCapacity(frames, kStereo48k.sampleRate));
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples.data());
    float level = audioLevel(samples.data(), samples.size());
    benchmark::DoNotOptimize(level);
  }
  setRates(state, double(samples.size()), samples.size() / AudioConverter::kOutputSampleRate);
}
// The output of 20 ms and of 4096 frames at 48 kHz.
BENCHMARK(BM_Level)->Arg(960)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
