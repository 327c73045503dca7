#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/errors.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa {

// One install record: the hash of the pack last applied under a name, and when.
struct appliedPack {
  std::string SHA256;
  std::int64_t AppliedAt = 0;  // Unix milliseconds
};

// Pack name (as the manifest gave it) to its record.
using PacksApplied = std::map<std::string, appliedPack>;

// The installed game version.
struct GameVersionInfo {
  std::string Version;
  std::int64_t UpdatedAt = 0;  // Unix milliseconds
};

// The indented forms of the two state files (two spaces, names in byte order, no final line break).
std::string encodePacksApplied(const PacksApplied& records);
std::string encodeGameVersion(const GameVersionInfo& info);

// Decodes install records leniently: anything but an object gives no records; a member of the wrong type
// leaves its field zero while the rest is used.
PacksApplied decodePacksApplied(const std::string& text);

// Replaces `path` with `content` through "path.tmp" and a rename.
Error writeFileByRename(const std::string& path, const std::string& content);

}  // namespace vessa
