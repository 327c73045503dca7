#pragma once

#include <string>

#include "base/errors.h"

namespace vessa::channel {

// Deflate must save at least this share of an entry's bytes, else the entry is stored: already-compressed
// assets unpack faster stored, and a stored entry can be updated chunk by chunk.
inline constexpr int kMinDeflateSavingPercent = 4;

// Whether deflating the file at `path` saves at least kMinDeflateSavingPercent of its bytes (an empty file:
// no).
Result<bool> deflateWorthIt(const std::string& path);

// Zips every file and folder below `folder` into a new archive at `zipPath`: entries in byte order of
// their paths, folders recorded as "name/" entries, files deflated unless deflateWorthIt says no, each entry carrying
// its Unix permission bits so executables stay executable when unpacked, and one fixed time stamp so the same folder
// gives the same archive (and so the same hash) when published again. Symbolic links and other special files are
// refused rather than followed.
[[nodiscard]] Error zipFolder(const std::string& folder, const std::string& zipPath);

}  // namespace vessa::channel
