#pragma once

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

// A pack entry as "{Name:... URL:... SHA256:... Size:N TargetDir:... Format:...}" for error texts.
std::string formatPackItem(const GamePackItem& p);

}  // namespace vessa
