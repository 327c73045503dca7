#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "core/trust/file_index.h"

namespace vessa::channel {

// The file index of the pack at `zipPath` (whose SHA-256 is `packSha256`): every entry of its central
// directory in archive order, with where its local header lies, the header's length, and the SHA-256 of its
// unpacked content (and of each 1 MiB chunk of a stored entry of 8 MiB or more), read back through libzip so
// that the CRC-32 and sizes are checked as well. The index is checked as a launcher would check it.
Result<FileIndex> buildFileIndex(const std::string& zipPath, const std::string& packSha256);

// Where the index of a pack lies, relative to the channel folder and to its base address:
// "indexes/<pack sha256>.json". Not in the packs folder, which holds the archives and nothing else (tools
// and caches in front of a channel count what they find there as packs).
inline constexpr const char* kIndexesDir = "indexes";
inline std::string fileIndexRel(const std::string& packSha256) {
  return std::string(kIndexesDir) + "/" + packSha256 + ".json";
}

// How the index text `published` disagrees with the pack at `zipPath`: it is built again from the pack and
// compared entry by entry. Empty when they agree.
std::vector<std::string> fileIndexProblems(const std::string& published, const std::string& zipPath,
                                           const std::string& packSha256);

}  // namespace vessa::channel
