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

// The pre-release part of a version text: what follows "MAJOR.MINOR.PATCH-" up to a "+" (build data), when
// the three numbers are written as plain digits; empty for every other text.
std::string_view preReleaseOf(std::string_view v);

// CompareSemver, except that when the three numbers are equal a version with a pre-release part orders
// below the one without it, and two pre-release parts order by their dot-separated identifiers (numeric
// ones by value and below alphanumeric ones, others by ASCII order, a shorter list below a longer one that
// it begins). Two texts without a pre-release part compare exactly as CompareSemver compares them, so
// "1.3.0-beta.2" < "1.3.0-beta.10" < "1.3.0-rc.1" < "1.3.0" and every stable ordering stays as it was.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace vessa
