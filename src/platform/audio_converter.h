#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_format.h"

struct soxr;

namespace tolvane {

// Converts a stream of buffers in one input format to mono 32-bit float samples at 16000 Hz.
//
// Integer samples are scaled to [-1, 1), channels are averaged into one, and the rate is changed
// by libsoxr (high quality). The resampler keeps its state from one buffer to the next; flush()
// ends the stream. Not thread-safe: one thread converts at a time.
class AudioConverter {
 public:
  static constexpr double kOutputSampleRate = 16000;

  // Null for a format that cannot be converted (no channels, a rate that is not positive and
  // finite, or one the resampler refuses).
  static std::unique_ptr<AudioConverter> create(const AudioFormat& input);
  ~AudioConverter();

  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  const AudioFormat& inputFormat() const { return input_; }

  // The output samples of one buffer; empty when the buffer is not in the input format or the
  // resampler fails. The resampler holds back a few milliseconds, which later buffers or
  // flush() bring out.
  std::vector<float> convert(const AudioBuffer& buffer);
  // The samples still inside the resampler. The converter can then start a new stream.
  std::vector<float> flush();

  // Room for the output of `frames` input frames at `inputRate`:
  // ceil(frames × (16000 / inputRate)); 0 when that is not finite or does not fit 32 bits.
  static std::uint32_t outputCapacity(std::int64_t frames, double inputRate);

 private:
  AudioConverter(const AudioFormat& input, soxr* resampler);

  // The output of `count` mono samples at `in` into `out`; nullptr ends the stream.
  bool resample(const float* in, std::size_t count, std::size_t capacity, std::vector<float>& out);

  AudioFormat input_;
  soxr* resampler_;            // null when the rates are equal
  std::vector<float> mono_;    // one channel of a buffer that cannot be read in place
  std::vector<float> output_;  // what the resampler writes
};

}  // namespace tolvane
