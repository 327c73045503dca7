#pragma once

#include <string>
#include <vector>

#include "base/json_writer.h"

namespace vessa {

// Whether the game folder holds a startable game, and if not, why and what is missing.
struct GameHealthStatus {
  bool OK = false;
  std::string Reason;
  std::vector<std::string> Missing;
};

void writeJson(JsonWriter& w, const GameHealthStatus& h);

// Checks that `gameDir` holds one usable executable and every required file (present, not a folder, not
// empty). One attribute query per file; nothing is opened or hashed.
GameHealthStatus checkGameFolder(const std::string& gameDir);

// Game executables, in test order: one of them must be a usable file.
inline const std::vector<std::string> healthExeNames = {"main.exe", "entry.vld"};
// Files the game needs beside its executable.
inline const std::vector<std::string> requiredGameFiles = {"Cindral.vld", "Main.dll"};

}  // namespace vessa
