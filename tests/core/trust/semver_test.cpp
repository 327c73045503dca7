#include "core/trust/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace vessa {
namespace {

TEST(CompareVersions, OrdersPreReleasesAsSemVerAndStableVersionsAsBefore) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      // The pre-release lies below its release and above the release before it.
      {"1.3.0-beta.2", "1.3.0", -1},
      {"1.3.0", "1.3.0-beta.2", 1},
      {"1.3.0-beta.2", "1.2.0", 1},
      {"1.3.0-beta.2", "1.3.1", -1},
      // Identifiers: numeric by value, numeric below alphanumeric, ASCII order, shorter list first.
      {"1.3.0-beta.2", "1.3.0-beta.10", -1},
      {"1.3.0-beta.10", "1.3.0-rc.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"1.0.0-beta.2", "1.0.0-beta.2", 0},
      {"v1.3.0-beta.2", "1.3.0-beta.2", 0},
      {"1.0.0-rc.1+build.5", "1.0.0-rc.1", 0},
      {"1.0.0-beta.011", "1.0.0-beta.11", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  // Texts without a pre-release part: exactly CompareSemver's answer, odd texts included.
  const char* stable[] = {"1.2.0", "v1.2", "1.9.9",   "1.10.0",   "2",       "1.99.99", "V1.0.0",
                          "2.x.7", "",     "1.2.3.9", " v3.0.1 ", "1.2-rc1", "1.2.3+5", "0.0.0"};
  for (const char* a : stable) {
    for (const char* b : stable) EXPECT_EQ(CompareVersions(a, b), CompareSemver(a, b)) << a << " vs " << b;
  }
  EXPECT_EQ(std::string(preReleaseOf("1.3.0-beta.2")), "beta.2");
  EXPECT_EQ(std::string(preReleaseOf("1.2-rc1")), "");
}

TEST(Semver, ComparesNumbersAndIgnoresSuffixes) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"v1.2", "1.2.0", 0},    {"1.9.9", "1.10.0", -1}, {"2", "1.99.99", 1}, {"1.2.3-rc1", "1.2.3", 0},
      {"V1.0.0", "0.0.1", -1}, {"2.x.7", "2.0.7", 0},   {"", "0.0.0", 0},    {" v3.0.1 ", "3.0.0", 1},
      {"1.2.3.9", "1.2.3", 0}, {"1.0.0", "1.0.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
  Semver v = parseSemver("v1.2.3-beta.4");
  EXPECT_EQ(v.Major, 1u);
  EXPECT_EQ(v.Minor, 2u);
  EXPECT_EQ(v.Patch, 3u);
}

}  // namespace
}  // namespace vessa
