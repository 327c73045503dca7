#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vessa::test {

// One entry of a test archive. Names are stored exactly as given, hostile ones included.
struct ZipEntry {
  std::string name;
  std::string content;
  bool dir = false;
  unsigned unixMode = 0;  // recorded as Unix attributes when not 0
  bool stored = false;    // no compression
};

// Writes a ZIP archive at `path` with libzip; throws when it cannot.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Rewrites the uncompressed size that the archive at `path` states for every entry (in its local header and
// in the central directory) as `size`: a ZIP bomb whose entries lie about what they unpack to. The CRC-32 is
// left as it is. Throws when the archive has no entry.
void declareUnpackedSize(const std::string& path, std::uint32_t size);

}  // namespace vessa::test
