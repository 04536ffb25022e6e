#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>

namespace tolvane {

// A PCM format. Samples of all channels are interleaved frame by frame.
struct AudioFormat {
  enum class SampleType { UInt8, Int16, Int32, Float };

  double sampleRate = 0;
  int channelCount = 0;
  SampleType sampleType = SampleType::Int16;

  // A positive finite rate and at least one channel.
  bool isValid() const { return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0; }

  int bytesPerSample() const {
    switch (sampleType) {
      case SampleType::UInt8:
        return 1;
      case SampleType::Int16:
        return 2;
      case SampleType::Int32:
      case SampleType::Float:
        return 4;
    }
    return 0;
  }
  int bytesPerFrame() const { return bytesPerSample() * channelCount; }

  bool operator==(const AudioFormat&) const = default;
};

// One buffer of captured audio, as a tap receives it: whole interleaved frames in `format`.
struct AudioBuffer {
  AudioFormat format;
  QByteArray data;

  std::int64_t frameCount() const {
    const int frameBytes = format.bytesPerFrame();
    return frameBytes > 0 ? data.size() / frameBytes : 0;
  }
};

}  // namespace tolvane
