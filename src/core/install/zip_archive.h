#pragma once

#include <zip.h>

#include <memory>
#include <string>

#include "base/errors.h"

namespace vessa {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// libzip's error as ours.
[[nodiscard]] Error zipError(zip_error_t* ze);

// Opens the ZIP archive at `path` for reading. The archive is read through positioned reads of 256 KiB into
// a buffer of the handle's own: libzip asks for its compressed data 8 KiB at a time, each after a seek, which
// read through the file's position would cost two system calls per 8 KiB. One handle is used by one thread
// at a time; each thread that reads the same archive opens a handle of its own.
[[nodiscard]] Result<ZipPtr> openZipArchive(const std::string& path);

}  // namespace vessa
