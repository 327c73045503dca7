#pragma once

#include <string>

#include "base/errors.h"

namespace vessa::channel {

// Zips every file and folder below `folder` into a new archive at `zipPath`: entries in byte order of
// their paths, folders recorded as "name/" entries, files deflated, each entry carrying its Unix
// permission bits so executables stay executable when unpacked, and one fixed time stamp so the same
// folder gives the same archive (and so the same hash) when published again. Symbolic links and other
// special files are refused rather than followed.
[[nodiscard]] Error zipFolder(const std::string& folder, const std::string& zipPath);

}  // namespace vessa::channel
