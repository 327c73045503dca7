#pragma once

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

}  // namespace vessa::test
