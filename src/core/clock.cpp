/*
 * Reads the system clock as Unix milliseconds or as local time text with its UTC offset. Both
 * follow clock adjustments, so later readings can be smaller.
 */
#include "core/clock.h"

#include <chrono>
#include <ctime>

namespace vessa {

std::int64_t unixMillisNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(stamp) + "Z";
  std::string out(stamp);
  out += off < 0 ? '-' : '+';
  // The sign is already written, and the digit arithmetic needs a non-negative value: -12600 gives
  // "-03:30".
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
