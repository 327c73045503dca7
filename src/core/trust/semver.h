#pragma once

#include <cstdint>
#include <string_view>

namespace vessa {

// The three numbers of a version text; pre-release and build suffixes are not kept.
struct Semver {
  std::uint64_t Major = 0;
  std::uint64_t Minor = 0;
  std::uint64_t Patch = 0;
};

// Reads "v1.2.3-beta" as (1, 2, 3): one leading lower-case "v" dropped, each of the first three
// dot-separated pieces read by its leading digits, anything missing or unreadable counted as 0.
// Never fails; numbers too long for 64 bits wrap rather than misbehave.
Semver parseSemver(std::string_view v);

// -1 when a is lower, 0 when equal, 1 when a is higher, comparing major, minor, then patch.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace vessa
