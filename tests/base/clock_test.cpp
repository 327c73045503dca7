#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace vessa {
namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// Seconds since the epoch of an RFC 3339 stamp with whole seconds, computed by hand.
std::int64_t epochOf(const std::smatch& m) {
  std::tm t{};
  t.tm_year = std::stoi(m[1]) - 1900;
  t.tm_mon = std::stoi(m[2]) - 1;
  t.tm_mday = std::stoi(m[3]);
  t.tm_hour = std::stoi(m[4]);
  t.tm_min = std::stoi(m[5]);
  t.tm_sec = std::stoi(m[6]);
  std::int64_t wall = timegm(&t);
  if (m[7] == "Z") return wall;
  int off = std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60;
  return m[8] == "+" ? wall - off : wall + off;
}

TEST(ClockTest, LocalStampCarriesTheZoneOffsetAndNamesTheRightInstant) {
  // POSIX zone strings: the sign is west-positive, so "X-5:30" is five and a half hours east of UTC.
  struct Case {
    const char* tz;
    const char* suffix;
  } cases[] = {
      {"UTC0", "Z"}, {"IST-5:30", "+05:30"}, {"NST3:30", "-03:30"}, {"CHAST-12:45", "+12:45"}, {"HST10", "-10:00"},
  };
  const std::regex shape(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    std::int64_t before = std::time(nullptr);
    std::string stamp = rfc3339LocalNow();
    std::int64_t after = std::time(nullptr);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(stamp, m, shape)) << stamp;
    EXPECT_EQ(stamp.substr(19), c.suffix);
    std::int64_t at = epochOf(m);
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
  }
}

}  // namespace
}  // namespace vessa
