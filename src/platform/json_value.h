#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tolvane {

// Whole numbers from JSON: integers, and floating-point numbers without a fractional part
// (63.0), within [min, max]. Anything else, Booleans included, gives nothing.
inline std::optional<std::int64_t> jsonInteger(
    const nlohmann::json& value, std::int64_t min = std::numeric_limits<std::int64_t>::min(),
    std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
  std::int64_t n = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // Both bounds are open: a number written beyond either end of the range reads as ±2^63.
    if (d != std::floor(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0) return {};
    n = static_cast<std::int64_t>(d);
  } else {
    return {};
  }
  if (n < min || n > max) return {};
  return n;
}

inline std::optional<std::uint64_t> jsonUnsigned(
    const nlohmann::json& value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  std::uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < 0) return {};
    n = static_cast<std::uint64_t>(i);
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!(d >= 0) || d != std::floor(d) || d >= 18446744073709551616.0) return {};
    n = static_cast<std::uint64_t>(d);
  } else {
    return {};
  }
  if (n > max) return {};
  return n;
}

// How deeply JSON read from outside may nest arrays and objects. Parsing is iterative, but
// writing, copying and comparing a value recurse once per level: a document of a few megabytes of
// brackets would overflow the stack.
constexpr int kMaxJsonDepth = 128;

// Whether JSON text nests arrays and objects more than `limit` levels deep. Brackets inside
// strings do not count; text that is no JSON may give either answer (the parser refuses it).
inline bool isJsonNestedDeeperThan(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace tolvane
