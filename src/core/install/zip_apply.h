#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/errors.h"

namespace vessa {

// Bytes handled so far of all there are; called from the working threads, one call at a time.
using ByteProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

struct ExtractOptions {
  // `dest` was just made empty for this archive: every file is written under its own name at once, without a
  // temporary file. A crash leaves a partial file only in a folder that is emptied before it is used again.
  bool freshDest = false;
  // Entries unpacked at the same time, each thread with a reader of its own. An archive naming one file
  // twice is unpacked by one thread, so that the later entry wins.
  unsigned threads = 1;
  // Uncompressed bytes written of the archive's total.
  ByteProgressFn onProgress;
  // Asked between pieces of data: true ends the extraction with errContextCanceled(). Whatever was written
  // stays in `dest`, for the caller to empty.
  std::function<bool()> stop;
  // Where set, the folder the files are bound for: an entry whose file there already holds exactly its bytes
  // (and, where files have them, its execute bits) is read and checked as usual but not written to `dest`.
  // Not used for an archive that names one file twice.
  std::string unchangedIn;
  // Called once every name is checked and before anything is written, with the bytes the archive's files
  // take unpacked; an error ends the extraction with it.
  std::function<Error(std::int64_t bytes)> beforeWriting;
};

// The bytes the files of the ZIP archive at `archive` take once unpacked, from its central directory.
[[nodiscard]] Result<std::int64_t> unpackedSize(const std::string& archive);

// Unpacks the ZIP archive at `archive` into `dest` (but for the files `unchangedIn` holds already, see
// ExtractOptions). Entry names that climb out of `dest` are refused
// ("invalid zip entry path: NAME", "zip entry escapes dest dir: NAME") before anything of them is written;
// the entries before a refused one are unpacked. Unless `freshDest` is set, every file goes through a
// temporary file and a rename. CRC-32 and size are checked at the end of each entry. Files keep the execute
// bits recorded for them; no other recorded bit is applied and links become plain files.
[[nodiscard]] Error extractZipSafe(const std::string& archive, const std::string& dest,
                                   const ExtractOptions& opts = {});

// Copies the tree `source` into `target` file by file, each file replaced atomically: a reader sees the
// old or the new content, never a part. Nothing is deleted from `target`.
[[nodiscard]] Error applyDirectoryAtomic(const std::string& source, const std::string& target);

// Moves the tree `source` into `target`, which holds its old or its new content at every path and instant.
// All of `source` is flushed to stable storage first; then a folder that `target` lacks is renamed there
// whole, and a file is renamed over its old copy in one step. Where a rename is refused (another file
// system, such as a folder the player linked to another disk) the file is copied through "dest.tmp"
// instead. Nothing is deleted from `target`; `source` is left with the old files that were replaced (where
// the platform can swap two names) and with what was copied rather than moved, for the caller to remove.
// `onProgress` gets the bytes of the files moved one by one (`total` is the caller's `totalBytes`), one call
// at a time. Files are renamed by up to `threads` threads at once. `stop` is asked before each batch of
// renames: true ends the move there with errContextCanceled(), each path holding its old or its new file.
[[nodiscard]] Error moveDirectoryInto(const std::string& source, const std::string& target, std::int64_t totalBytes = 0,
                                      const ByteProgressFn& onProgress = {}, unsigned threads = 1,
                                      const std::function<bool()>& stop = {});

// Replaces `dest` by a copy of `source` through "dest.tmp", flushed before the rename.
[[nodiscard]] Error atomicCopyReplace(const std::string& source, const std::string& dest);

}  // namespace vessa
