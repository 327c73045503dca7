#pragma once

#include <string>

#include "base/errors.h"

namespace vessa::platform {

// The player's own folders, where a launcher installed for every user of the machine keeps what is the player's.
struct UserDirs {
  std::string dataHome;   // Linux: $XDG_DATA_HOME or ~/.local/share; Windows: %LOCALAPPDATA%
  std::string cacheHome;  // Linux: $XDG_CACHE_HOME or ~/.cache; Windows: %LOCALAPPDATA%
};

// Both folders (not created); an error when the environment names no home folder to put them in.
Result<UserDirs> userDirs();

// True when the player may create files in the existing folder `dir`; false when not or when it cannot be told.
bool canWriteInDir(const std::string& dir);

}  // namespace vessa::platform
