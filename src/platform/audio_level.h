#pragma once

#include <cmath>
#include <cstddef>

namespace tolvane {

// The mean of the squares of a block of samples, summed in float, in order.
inline float meanSquare(const float* samples, std::size_t count) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
  return sum / static_cast<float>(count);
}

// The display level of a block of samples, 0 to 1: the fourth root of the mean square, times 3,
// capped at 1. A root mean square of 0.01 gives 0.3; 1/9 or more gives 1. No samples give 0.
inline float audioLevel(const float* samples, std::size_t count) {
  if (count == 0) return 0.0f;
  const float level = std::sqrt(std::sqrt(meanSquare(samples, count))) * 3.0f;
  return level < 1.0f ? level : 1.0f;
}

}  // namespace tolvane
