#include "audio_converter.h"

#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tolvane {

namespace {

// Extra output room per call. The resampler releases its output in blocks, so one buffer can
// bring out more than the rate ratio gives; resample() then simply asks again.
constexpr std::size_t kSlack = 64;

template <class Sample>
Sample sampleAt(const char* bytes, std::size_t index) {
  Sample sample;
  std::memcpy(&sample, bytes + index * sizeof(Sample), sizeof(Sample));
  return sample;
}

// Averages the channels of each frame into one float sample, integers scaled to [-1, 1). The
// common channel counts get loops of their own, which the compiler vectorises.
template <class Sample, int Channels, class ToFloat>
void mixDownFixed(const char* bytes, std::size_t frames, float* out, ToFloat toFloat) {
  constexpr float scale = 1.0f / Channels;  // exact for 1 and 2
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    for (int channel = 0; channel < Channels; ++channel)
      sum += toFloat(sampleAt<Sample>(bytes, frame * Channels + channel));
    out[frame] = Channels == 1 ? sum : sum * scale;
  }
}

template <class Sample, class ToFloat>
void mixDown(const char* bytes, std::size_t frames, int channels, float* out, ToFloat toFloat) {
  if (channels == 1) return mixDownFixed<Sample, 1>(bytes, frames, out, toFloat);
  if (channels == 2) return mixDownFixed<Sample, 2>(bytes, frames, out, toFloat);
  std::size_t index = 0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0;
    for (int channel = 0; channel < channels; ++channel)
      sum += toFloat(sampleAt<Sample>(bytes, index++));
    out[frame] = sum / static_cast<float>(channels);
  }
}

void mixDown(const AudioBuffer& buffer, std::size_t frames, float* out) {
  const char* bytes = buffer.data.constData();
  const int channels = buffer.format.channelCount;
  switch (buffer.format.sampleType) {
    case AudioFormat::SampleType::UInt8:
      mixDown<std::uint8_t>(bytes, frames, channels, out, [](std::uint8_t s) {
        return (static_cast<float>(s) - 128.0f) / 128.0f;
      });
      break;
    case AudioFormat::SampleType::Int16:
      mixDown<std::int16_t>(bytes, frames, channels, out,
                            [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
      break;
    case AudioFormat::SampleType::Int32:
      mixDown<std::int32_t>(bytes, frames, channels, out, [](std::int32_t s) {
        return static_cast<float>(s) * (1.0f / 2147483648.0f);
      });
      break;
    case AudioFormat::SampleType::Float:
      mixDown<float>(bytes, frames, channels, out, [](float s) { return s; });
      break;
  }
}

// Mono float input as it lies in the buffer, when it can be read in place.
const float* monoFloatsIn(const AudioBuffer& buffer) {
  const AudioFormat& format = buffer.format;
  const char* bytes = buffer.data.constData();
  if (format.sampleType != AudioFormat::SampleType::Float || format.channelCount != 1 ||
      reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) != 0) {
    return nullptr;
  }
  return reinterpret_cast<const float*>(bytes);
}

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& input) {
  if (!input.isValid() || input.bytesPerSample() == 0) return nullptr;
  soxr* resampler = nullptr;
  if (input.sampleRate != kOutputSampleRate) {
    // Mono float in and out: the mixing to one channel happens before the resampler.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    resampler = soxr_create(input.sampleRate, kOutputSampleRate, 1, &error, &io, &quality, nullptr);
    if (error || !resampler) {
      if (resampler) soxr_delete(resampler);
      return nullptr;
    }
  }
  return std::unique_ptr<AudioConverter>(new AudioConverter(input, resampler));
}

AudioConverter::AudioConverter(const AudioFormat& input, soxr* resampler)
    : input_(input), resampler_(resampler) {}

AudioConverter::~AudioConverter() {
  if (resampler_) soxr_delete(resampler_);
}

std::vector<float> AudioConverter::convert(const AudioBuffer& buffer) {
  if (!(buffer.format == input_)) return {};
  const std::int64_t frames = buffer.frameCount();
  const std::uint32_t capacity = outputCapacity(frames, buffer.format.sampleRate);
  if (frames <= 0 || capacity == 0) return {};

  if (!resampler_) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    mixDown(buffer, out.size(), out.data());
    return out;
  }
  const float* mono = monoFloatsIn(buffer);
  if (!mono) {
    mono_.resize(static_cast<std::size_t>(frames));
    mixDown(buffer, mono_.size(), mono_.data());
    mono = mono_.data();
  }
  std::vector<float> out;
  if (!resample(mono, static_cast<std::size_t>(frames), capacity, out)) return {};
  return out;
}

std::vector<float> AudioConverter::flush() {
  std::vector<float> out;
  if (!resampler_) return out;
  const double held = soxr_delay(resampler_);
  const auto capacity =
      static_cast<std::size_t>(std::isfinite(held) && held > 0 ? std::ceil(held) : 0);
  if (!resample(nullptr, 0, capacity, out)) out.clear();
  soxr_clear(resampler_);
  return out;
}

bool AudioConverter::resample(const float* in, std::size_t count, std::size_t capacity,
                              std::vector<float>& out) {
  // The resampler writes into a buffer kept from call to call (grown, never cleared), and only
  // what it wrote is copied out.
  std::size_t used = 0;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t room = capacity + kSlack;
    if (output_.size() < produced + room) output_.resize(produced + room);
    std::size_t inDone = 0;
    std::size_t outDone = 0;
    const soxr_error_t error = soxr_process(resampler_, in ? in + used : nullptr, count - used,
                                            &inDone, output_.data() + produced, room, &outDone);
    if (error) return false;
    produced += outDone;
    used += inDone;
    if (in) {
      // All input taken and the output had room to spare: nothing more comes out for now.
      if (used == count && outDone < room) break;
      if (inDone == 0 && outDone == 0) return false;
    } else if (outDone == 0) {
      break;  // drained
    }
  }
  out.assign(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(produced));
  return true;
}

std::uint32_t AudioConverter::outputCapacity(std::int64_t frames, double inputRate) {
  const double capacity = std::ceil(static_cast<double>(frames) * (kOutputSampleRate / inputRate));
  if (!std::isfinite(capacity) || capacity < 0 ||
      capacity > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return 0;
  }
  return static_cast<std::uint32_t>(capacity);
}

}  // namespace tolvane
