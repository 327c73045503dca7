/*
 * Reads the system clock as a Unix millisecond count or as local RFC 3339 text. For the text, one
 * time_t reading supplies both the stamp and the zone offset, so the two cannot drift apart.
 */
#include "base/clock.h"

#include <chrono>
#include <ctime>

namespace vessa {

std::int64_t unixMillisNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts a leap day last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468
  // = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::string rfc3339LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // The zone offset is the local wall clock read as if it were UTC, minus the real instant.
  const std::int64_t wallAsUtc = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                               static_cast<unsigned>(local.tm_mday)) *
                                     86400 +
                                 local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  long off = static_cast<long>(wallAsUtc - static_cast<std::int64_t>(now));
  if (off == 0) return std::string(stamp) + "Z";
  std::string out(stamp);
  out += off < 0 ? '-' : '+';
  // The sign is already written, and two() needs a non-negative value: -12600 becomes "-03:30".
  if (off < 0) off = -off;
  auto two = [&](long v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
  };
  two(off / 3600);
  out += ':';
  two((off % 3600) / 60);
  return out;
}

}  // namespace vessa
