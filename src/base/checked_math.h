#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vessa {

// Sizes and times that come from outside (a manifest, an archive's directory, a server's headers, a state
// file) are added and subtracted here. A sum that does not fit must neither wrap nor be undefined: a wrapped
// total would let a disk-space or size check pass.

// a + b, held at the largest or smallest value instead of overflowing: a sum of sizes that does not fit is
// larger than any disk, and every check against it refuses.
constexpr std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// a - b, or nothing when the difference does not fit.
constexpr std::optional<std::int64_t> checkedSub(std::int64_t a, std::int64_t b) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(a, b, &diff)) return std::nullopt;
  return diff;
}

}  // namespace vessa
