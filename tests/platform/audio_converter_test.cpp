/*
 * Tests AudioConverter and audioLevel. AudioConverter turns captured buffers of any listed sample
 * type, channel count and rate into mono float samples at 16000 per second. A converter comes from
 * create, which refuses unusable formats with a null pointer. Each buffer goes through convert,
 * and flush returns what the resampler still holds at the end. The tests check output capacity,
 * refusals, length, loudness and pitch of resampled streams, channel averaging, integer scaling,
 * and the level derived from mean square.
 */
#include "platform/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/audio_level.h"

using namespace tolvane;
using SampleType = AudioFormat::SampleType;

namespace {

// Reinterprets the samples as their raw bytes in the machine's own byte order, as a capture buffer
// holds them.
template <class Sample>
QByteArray bytesOf(const std::vector<Sample>& samples) {
  return QByteArray(reinterpret_cast<const char*>(samples.data()),
                    static_cast<qsizetype>(samples.size() * sizeof(Sample)));
}

// Callers pass a nonzero count; with zero, sum / count is 0/0 and the result is NaN.
double rms(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(count));
}

// Capacity is frames · 16000 / rate rounded up. At 48000, 4096 frames give 1365.33, so 1366; at
// 44100 they give 1486.07, so 1487. At 8000 the output doubles to 8192. A zero frame count, or a
// zero, negative or NaN rate, gives 0. So does a result past 32 bits: 2^30 frames at rate 1 would
// be about 1.7e13.
TEST(AudioConverterTest, OutputCapacity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    std::int64_t frames;
    double rate;
    std::uint32_t capacity;
  } cases[] = {
      {4096, 48000, 1366}, {4096, 44100, 1487}, {4096, 16000, 4096},
      {4096, 8000, 8192},  {0, 48000, 0},       {4096, 0, 0},
      {4096, -48000, 0},   {4096, nan, 0},      {1 << 30, 1, 0},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioConverter::outputCapacity(c.frames, c.rate), c.capacity)
        << c.frames << " frames at " << c.rate;
  }
}

TEST(AudioConverterTest, RefusesUnusableFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const AudioFormat& format :
       {AudioFormat{0, 2, SampleType::Int16}, AudioFormat{-44100, 1, SampleType::Float},
        AudioFormat{nan, 1, SampleType::Float}, AudioFormat{inf, 1, SampleType::Float},
        AudioFormat{48000, 0, SampleType::Int16}}) {
    // Zero, negative, NaN or infinite rates, and zero channels, all make create return null.
    EXPECT_EQ(AudioConverter::create(format), nullptr)
        << format.sampleRate << " Hz, " << format.channelCount << " channels";
  }
}

// A 1 kHz sine, identical in both channels, converted in 4096-frame buffers as a capture delivers
// them: the output has the length, loudness and pitch of the input.
TEST(AudioConverterTest, ResamplesStereoSineStreamedInBuffers) {
  constexpr double kSeconds = 2;
  constexpr double kFrequency = 1000;
  constexpr double kAmplitude = 0.5;
  // 48000 and 44100 are downsampled, and 16000 passes at the same rate.
  for (const double rate : {48000.0, 44100.0, 16000.0}) {
    SCOPED_TRACE(rate);
    const AudioFormat format{rate, 2, SampleType::Int16};
    auto converter = AudioConverter::create(format);
    ASSERT_NE(converter, nullptr);

    // Two seconds of frames: 96000 at 48000, 88200 at 44100.
    const auto frames = static_cast<std::int64_t>(kSeconds * rate);
    std::vector<std::int16_t> interleaved;
    for (std::int64_t i = 0; i < frames; ++i) {
      // Peak 32767 · 0.5, rounded to the nearest integer sample; the same value goes into both
      // channels.
      const auto s = static_cast<std::int16_t>(
          std::lround(32767 * kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * i / rate)));
      interleaved.insert(interleaved.end(), {s, s});
    }
    const QByteArray bytes = bytesOf(interleaved);

    std::vector<float> out;
    // 4096 frames of two 16-bit samples; mid returns only what is left for the last, shorter
    // buffer.
    const qsizetype bufferBytes = 4096 * format.bytesPerFrame();
    for (qsizetype offset = 0; offset < bytes.size(); offset += bufferBytes) {
      const auto part = converter->convert(AudioBuffer{format, bytes.mid(offset, bufferBytes)});
      out.insert(out.end(), part.begin(), part.end());
    }
    const auto tail = converter->flush();
    out.insert(out.end(), tail.begin(), tail.end());

    // Two seconds at 16000 is 32000 samples, give or take 2.
    EXPECT_NEAR(double(out.size()), kSeconds * 16000, 2);
    // The middle, clear of the resampler's start-up and end.
    const std::size_t from = 1600;
    const std::size_t to = out.size() - 1600;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(rms(out.data() + from, to - from), kAmplitude / std::sqrt(2.0), 0.005);
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
      if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
    }
    // Each cycle crosses zero twice. For example, 28800 samples span 1.8 s, and 3600 crossings
    // there give 1000 Hz.
    const double measured = crossings / 2.0 / (double(to - from) / 16000);
    EXPECT_NEAR(measured, kFrequency, 3);
  }
}

TEST(AudioConverterTest, AveragesChannels) {
  // Without resampling the averages come out exactly.
  {
    // At 16000 Hz no resampling happens, so each output is exactly the mean of a frame's three
    // channels: (0.5 − 0.25 + 0.5)/3 = 0.25 and (1 + 1 − 0.5)/3 = 0.5.
    const AudioFormat format{16000, 3, SampleType::Float};
    auto converter = AudioConverter::create(format);
    ASSERT_NE(converter, nullptr);
    const auto out = converter->convert(
        AudioBuffer{format, bytesOf(std::vector<float>{0.5f, -0.25f, 0.5f, 1.0f, 1.0f, -0.5f})});
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.5f}));
  }
  // Opposite channels cancel before the resampler.
  {
    const AudioFormat format{48000, 2, SampleType::Int16};
    auto converter = AudioConverter::create(format);
    ASSERT_NE(converter, nullptr);
    std::vector<std::int16_t> interleaved;
    // One second at 48000 with the right channel the negative of the left, so each frame's mean is
    // exactly 0.
    for (int i = 0; i < 48000; ++i) {
      const auto s = static_cast<std::int16_t>(std::lround(20000 * std::sin(i * 0.1)));
      interleaved.insert(interleaved.end(), {s, static_cast<std::int16_t>(-s)});
    }
    auto out = converter->convert(AudioBuffer{format, bytesOf(interleaved)});
    const auto tail = converter->flush();
    out.insert(out.end(), tail.begin(), tail.end());
    // Enough output to make the zero RMS meaningful, and it keeps rms off an empty range.
    ASSERT_GT(out.size(), 15000u);
    // Exactly zero, not near zero: channels are averaged before resampling, so the resampler only
    // ever sees zeros.
    EXPECT_EQ(rms(out.data(), out.size()), 0);
  }
}

TEST(AudioConverterTest, ScalesIntegerSamples) {
  struct Case {
    SampleType type;
    QByteArray bytes;
    std::vector<float> expected;
  };
  // UInt8 is centred on 128 and scaled by 1/128, so 0 → −1, 64 → −0.5 and 255 → 127/128. Int16 is
  // divided by 32768 and Int32 by 2^31. Float passes through unscaled, and 1.5 is not clipped.
  const Case cases[] = {
      {SampleType::UInt8,
       bytesOf(std::vector<std::uint8_t>{0, 64, 128, 192, 255}),
       {-1.0f, -0.5f, 0.0f, 0.5f, 127.0f / 128}},
      {SampleType::Int16,
       bytesOf(std::vector<std::int16_t>{-32768, -16384, 0, 16384, 32767}),
       {-1.0f, -0.5f, 0.0f, 0.5f, 32767.0f / 32768}},
      {SampleType::Int32,
       bytesOf(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(), -(1 << 30), 0,
                                         1 << 30, std::numeric_limits<std::int32_t>::max()}),
       {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}},  // 1 - 2^-31 rounds to 1 in float
      {SampleType::Float,
       bytesOf(std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 1.5f}),
       {-1.0f, -0.5f, 0.0f, 0.5f, 1.5f}},
  };
  for (const Case& c : cases) {
    // Mono at 16000 Hz, so neither averaging nor resampling changes the scaled values and they can
    // be compared exactly.
    const AudioFormat format{16000, 1, c.type};
    auto converter = AudioConverter::create(format);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(converter->convert(AudioBuffer{format, c.bytes}), c.expected)
        << "sample type " << int(c.type);
  }
}

TEST(AudioLevelTest, FourthRootOfMeanSquareTimesThreeCappedAtOne) {
  const std::vector<float> quiet(1000, 0.01f);     // mean square 0.0001
  const std::vector<float> ninth(1000, 1.0f / 9);  // 1 up to float rounding
  const std::vector<float> loud(1000, 0.2f);
  const std::vector<float> full = {1.0f, -1.0f, 1.0f, -1.0f};
  const std::vector<float> silence(4096, 0.0f);
  EXPECT_NEAR(audioLevel(quiet.data(), quiet.size()), 0.3f, 1e-5);
  EXPECT_NEAR(audioLevel(ninth.data(), ninth.size()), 1.0f, 1e-5);
  EXPECT_EQ(audioLevel(loud.data(), loud.size()), 1.0f);
  EXPECT_EQ(audioLevel(full.data(), full.size()), 1.0f);
  EXPECT_EQ(audioLevel(silence.data(), silence.size()), 0.0f);
  EXPECT_EQ(audioLevel(nullptr, 0), 0.0f);
}

}  // namespace
