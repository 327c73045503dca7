#pragma once

#include <string>

#include "base/errors.h"
#include "core/common/paths.h"

namespace vessa {

// The record of the player's choice of game folder in the data folder.
inline constexpr char kGameFolderFile[] = "game_folder.json";

// The game folder the player chose: replaces `p.Game` when one was chosen. A missing or damaged record, or
// one that names no absolute path, leaves the default beside the launcher.
void applyGameFolderChoice(Paths& p);
// Keeps `folder` as the chosen game folder in `dataDir`; an empty `folder` forgets the choice.
[[nodiscard]] Error saveGameFolderChoice(const std::string& dataDir, const std::string& folder);
// Whether `path` is absolute on this platform ("/x"; "C:\x" or "\\server\share" on Windows).
bool isAbsolutePath(const std::string& path);

}  // namespace vessa
