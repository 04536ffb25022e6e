#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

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
    // -2^63 is representable; 2^63 is not.
    if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return {};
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

}  // namespace tolvane
