#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"
#include "core/common/update_errors.h"

namespace vessa {

// Room kept free beyond what an install writes: the file system's own bookkeeping, the install records and
// logs, and whatever else the player's programs write meanwhile.
inline constexpr std::int64_t kDiskSpaceMargin = 64LL * 1024 * 1024;

// A byte count as the page shows sizes: B, KB, MB or GB in steps of 1024, one decimal above bytes
// ("412.3 MB"); 0 and less are "0 B".
std::string humanBytes(std::int64_t n);

// What a free-space check found. `err` is "Not enough disk space: needs X, Y free" when `needed` (the
// margin included) does not fit into `free`.
struct DiskSpaceCheck {
  std::int64_t needed = 0;
  std::int64_t free = 0;
  Error err;

  std::int64_t shortfall() const { return needed > free ? needed - free : 0; }
};

// Compares `bytes` plus kDiskSpaceMargin with the free space of the file system holding `path`. When the
// free space cannot be learned, nothing is refused: the writes themselves will tell.
DiskSpaceCheck checkDiskSpace(const std::string& path, std::int64_t bytes);

}  // namespace vessa
