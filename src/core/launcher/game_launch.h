#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa {

// The game options the page sends with Start Game. Numbers are taken as they come, without a range check.
struct GameSettings {
  std::uint32_t ResolutionIndex = 0;
  bool WindowMode = false;
  std::uint32_t VolumeLevel = 0;
  bool MusicEnabled = false;
  bool SoundEnabled = false;
};

Error decodeJson(const Json& j, GameSettings& out);
void writeJson(JsonWriter& w, const GameSettings& s);

// The game's configuration key below the current user's hive.
inline constexpr char kGameSettingsKey[] = "Software\\Halvern\\Vessa\\Config";

// Game executables, in the order they are tried.
inline constexpr const char* kGameExeNames[] = {"main.exe", "entry.vld", "Main.exe"};

// The game executable in `gameDir`: the first non-empty regular file of kGameExeNames that lies inside it.
Result<std::string> resolveGameExePath(const std::string& gameDir);

}  // namespace vessa
