#pragma once

#include <string>

#include "base/errors.h"

namespace vessa {

// Unpacks the ZIP archive at `archive` into `dest`. Entry names that climb out of `dest` are refused
// ("invalid zip entry path: NAME", "zip entry escapes dest dir: NAME"); every file goes through a
// temporary file and a rename; CRC-32 and size are checked at the end of each entry. Files keep the
// execute bits recorded for them; no other recorded bit is applied and links become plain files.
Error extractZipSafe(const std::string& archive, const std::string& dest);

// Copies the tree `source` into `target` file by file, each file replaced atomically: a reader sees the
// old or the new content, never a part. Nothing is deleted from `target`.
Error applyDirectoryAtomic(const std::string& source, const std::string& target);

// Replaces `dest` by a copy of `source` through "dest.tmp", flushed before the rename.
Error atomicCopyReplace(const std::string& source, const std::string& dest);

}  // namespace vessa
