#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace tolvane {

// Turning a finished recording (16 kHz mono) into text: a silence gate refuses recordings that
// are too quiet, recordings under 30 s are decoded whole, and longer ones are cut near every
// 25 s, at the quietest 30 ms window between 24 and 26 s when it is silent.
namespace Segmentation {

inline constexpr float silenceThreshold = 0.01f;
inline constexpr std::size_t singleDecodeLimit = 480000;  // 30 s
inline constexpr std::size_t segmentLimit = 480000;
inline constexpr std::size_t nominalCut = 400000;   // 25 s
inline constexpr std::size_t searchStart = 384000;  // 24 s
inline constexpr std::size_t searchEnd = 416000;    // 26 s
inline constexpr std::size_t window = 480;          // 30 ms

// Squares summed in double precision, divided by the count, square root.
float rootMeanSquare(std::span<const float> samples);

// The end of each segment, for a recording long enough to be segmented (the last is n).
std::vector<std::size_t> cutPoints(std::span<const float> samples);

using Decoder = std::function<QString(std::span<const float>)>;

// The whole recognition of one recording, with its log lines; `decode` returns trimmed text.
QString recognize(std::span<const float> samples, const Decoder& decode);

}  // namespace Segmentation
}  // namespace tolvane
