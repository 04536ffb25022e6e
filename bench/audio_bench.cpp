// The work done for every captured buffer: conversion to 16 kHz mono and the display level, fed
// with what the sound server really delivers (float samples in 50 ms buffers, 48 kHz stereo and
// 44.1 kHz mono), beside the resampler alone on the same input. Items are input frames;
// "audio_s" per second is the multiple of real time.

#include <benchmark/benchmark.h>

#include <soxr.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio_converter.h"
#include "platform/audio_level.h"

using namespace tolvane;

namespace {

const AudioFormat kFormats[] = {
    {48000, 2, AudioFormat::SampleType::Float},
    {44100, 1, AudioFormat::SampleType::Float},
};

const AudioFormat& formatOf(const benchmark::State& state) {
  return kFormats[state.range(0)];
}

// Speech-like loudness: a 220 Hz tone with overtones, at about a tenth of full scale.
float speechAt(double t) {
  double v = 0;
  for (int k = 1; k <= 5; ++k) v += std::sin(2 * std::numbers::pi * 220 * k * t) / k;
  return static_cast<float>(0.08 * v);
}

// Consecutive 50 ms buffers covering one second, so the resampler sees a continuous signal.
std::vector<AudioBuffer> secondOfBuffers(const AudioFormat& format) {
  const int frames = static_cast<int>(std::lround(format.sampleRate * 0.050));
  std::vector<AudioBuffer> buffers;
  for (int first = 0; first + frames <= format.sampleRate; first += frames) {
    std::vector<float> samples;
    for (int i = first; i < first + frames; ++i) {
      const float s = speechAt(i / format.sampleRate);
      for (int c = 0; c < format.channelCount; ++c) samples.push_back(s);
    }
    buffers.push_back({format, QByteArray(reinterpret_cast<const char*>(samples.data()),
                                          qsizetype(samples.size() * sizeof(float)))});
  }
  return buffers;
}

// The same buffers as one channel, which is what the resampler itself takes.
std::vector<std::vector<float>> monoOf(const std::vector<AudioBuffer>& buffers) {
  std::vector<std::vector<float>> result;
  for (const AudioBuffer& buffer : buffers) {
    const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
    const int channels = buffer.format.channelCount;
    std::vector<float> mono(std::size_t(buffer.frameCount()));
    for (std::size_t i = 0; i < mono.size(); ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += samples[i * channels + c];
      mono[i] = sum / float(channels);
    }
    result.push_back(std::move(mono));
  }
  return result;
}

soxr_t makeSoxr(double rate) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  return soxr_create(rate, 16000, 1, nullptr, &io, &quality, nullptr);
}

void setRates(benchmark::State& state, const AudioFormat& format, std::int64_t frames) {
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["audio_s"] = benchmark::Counter(
      double(state.iterations()) * double(frames) / format.sampleRate, benchmark::Counter::kIsRate);
}

// Our capture path for one buffer: conversion and level.
void BM_CapturePath(benchmark::State& state) {
  const AudioFormat& format = formatOf(state);
  const auto buffers = secondOfBuffers(format);
  auto converter = AudioConverter::create(format);
  std::size_t next = 0;
  for (auto _ : state) {
    std::vector<float> out = converter->convert(buffers[next]);
    float level = audioLevel(out.data(), out.size());
    benchmark::DoNotOptimize(level);
    next = (next + 1) % buffers.size();
  }
  setRates(state, format, buffers[0].frameCount());
}
BENCHMARK(BM_CapturePath)->ArgName("48k_stereo|44k1_mono")->Arg(0)->Arg(1);

// The resampler alone on the same frames, already one channel, into a buffer that is reused.
void BM_SoxrAlone(benchmark::State& state) {
  const AudioFormat& format = formatOf(state);
  const auto mono = monoOf(secondOfBuffers(format));
  soxr_t soxr = makeSoxr(format.sampleRate);
  std::vector<float> out(4096);
  std::size_t next = 0;
  for (auto _ : state) {
    std::size_t done = 0;
    soxr_process(soxr, mono[next].data(), mono[next].size(), nullptr, out.data(), out.size(),
                 &done);
    benchmark::DoNotOptimize(out.data());
    next = (next + 1) % mono.size();
  }
  soxr_delete(soxr);
  setRates(state, format, std::int64_t(mono[0].size()));
}
BENCHMARK(BM_SoxrAlone)->ArgName("48k_stereo|44k1_mono")->Arg(0)->Arg(1);

// Both in one run, buffer by buffer in turns, so that clock changes weigh on both alike:
// "ratio" is our path's time over the resampler's.
void BM_CapturePathOverSoxr(benchmark::State& state) {
  const AudioFormat& format = formatOf(state);
  const auto buffers = secondOfBuffers(format);
  const auto mono = monoOf(buffers);
  auto converter = AudioConverter::create(format);
  soxr_t soxr = makeSoxr(format.sampleRate);
  std::vector<float> out(4096);
  using Clock = std::chrono::steady_clock;
  Clock::duration ours{}, alone{};
  std::size_t next = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    std::vector<float> converted = converter->convert(buffers[next]);
    float level = audioLevel(converted.data(), converted.size());
    benchmark::DoNotOptimize(level);
    auto middle = Clock::now();
    std::size_t done = 0;
    soxr_process(soxr, mono[next].data(), mono[next].size(), nullptr, out.data(), out.size(),
                 &done);
    benchmark::DoNotOptimize(out.data());
    ours += middle - begin;
    alone += Clock::now() - middle;
    next = (next + 1) % buffers.size();
  }
  soxr_delete(soxr);
  const double n = double(state.iterations());
  state.counters["ours_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
  state.counters["soxr_us"] = std::chrono::duration<double, std::micro>(alone).count() / n;
  state.counters["ratio"] = double(ours.count()) / double(alone.count());
}
BENCHMARK(BM_CapturePathOverSoxr)->ArgName("48k_stereo|44k1_mono")->Arg(0)->Arg(1);

void BM_Level(benchmark::State& state) {
  std::vector<float> samples(800);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = speechAt(i / 16000.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(samples.data());
    float level = audioLevel(samples.data(), samples.size());
    benchmark::DoNotOptimize(level);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}
// The output of 50 ms.
BENCHMARK(BM_Level);

}  // namespace

BENCHMARK_MAIN();
