/*
 * Formats byte counts for people and checks whether a drive has room for a write plus a fixed
 * margin, using the same formatting in the refusal's text.
 */
#include "core/install/disk_space.h"

#include <cstdio>
#include <iterator>

#include "base/checked_math.h"
#include "platform/file_system.h"

namespace vessa {

std::string humanBytes(std::int64_t n) {
  if (n <= 0) return "0 B";
  if (n < 1024) return std::to_string(n) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB"};
  double v = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so 2048 GB stays "2048.0 GB".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  char buf[48];
  // Halves round up, as on the page: 1.25 KB is 1.3 KB.
  std::snprintf(buf, sizeof buf, "%.1f %s", static_cast<double>(static_cast<std::int64_t>(v * 10 + 0.5)) / 10,
                kUnits[unit]);
  return buf;
}

DiskSpaceCheck checkDiskSpace(const std::string& path, std::int64_t bytes) {
  DiskSpaceCheck c;
  // A zero or negative size still requires the margin, and the saturating sum keeps a huge size
  // from wrapping.
  c.needed = addSaturating(bytes > 0 ? bytes : 0, kDiskSpaceMargin);
  auto free = platform::freeDiskSpace(path);
  // When the free space cannot be read, free is -1 and err stays unset.
  if (free.err) {
    c.free = -1;
    return c;
  }
  c.free = free.value;
  if (c.free < c.needed) {
    c.err =
        Error::WithCause("Not enough disk space: needs " + humanBytes(c.needed) + ", " + humanBytes(c.free) + " free",
                         errNotEnoughDiskSpace());
  }
  return c;
}

}  // namespace vessa
