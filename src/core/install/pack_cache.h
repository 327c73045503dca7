#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/trust/game_packs_manifest.h"

namespace vessa {

// True when a pack of `list` has `name`, both trimmed, compared ignoring letter case.
bool containsPack(const std::vector<GamePackItem>& list, const std::string& name);

// A pack name made into one safe path element ("pack" when nothing is left).
std::string safeFileName(const std::string& name);

// A target folder text made into a relative "/"-separated path without any ".." element ("." for none).
std::string normalizeRelDir(const std::string& text);

// Bytes of a pack of `size` still to fetch into `archive`: an interrupted download resumes from the
// downloader's partial file of "archive.part", so what it holds is not fetched again.
std::int64_t bytesLeftToDownload(const std::string& archive, std::int64_t size);

// A pack entry as "{Name:... URL:... SHA256:... Size:N TargetDir:... Format:...}" for error texts.
std::string formatPackItem(const GamePackItem& p);

}  // namespace vessa
