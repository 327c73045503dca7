/*
 * Converts the game options between JSON and their struct, and finds the game's executable in a
 * folder. Reading and writing use the same member names, so a key must be changed in both.
 */
#include "core/launcher/game_launch.h"

#include "base/text_util.h"
#include "core/common/paths.h"
#include "platform/file_system.h"
#include "platform/process_start.h"
#include "platform/registry.h"

namespace vessa {

Error decodeJson(const Json& j, GameSettings& out) {
  // JSON null counts as success and leaves `out` as the caller set it.
  if (j.is_null()) return {};
  if (!j.is_object()) return Error::New("cannot convert " + describeJson(j) + " to game settings");
  // Decoded into a local first, so an error in a later member leaves `out` untouched.
  GameSettings s;
  if (Error err = decodeMember(j, "resolutionIndex", s.ResolutionIndex)) return err;
  if (Error err = decodeMember(j, "windowMode", s.WindowMode)) return err;
  if (Error err = decodeMember(j, "volumeLevel", s.VolumeLevel)) return err;
  if (Error err = decodeMember(j, "musicEnabled", s.MusicEnabled)) return err;
  if (Error err = decodeMember(j, "soundEnabled", s.SoundEnabled)) return err;
  out = s;
  return {};
}

void writeJson(JsonWriter& w, const GameSettings& s) {
  w.beginObject();
  w.key("resolutionIndex").number(s.ResolutionIndex);
  w.key("windowMode").boolean(s.WindowMode);
  w.key("volumeLevel").number(s.VolumeLevel);
  w.key("musicEnabled").boolean(s.MusicEnabled);
  w.key("soundEnabled").boolean(s.SoundEnabled);
  w.endObject();
}

Result<std::string> resolveGameExePath(const std::string& gameDir) {
  if (trimSpace(gameDir).empty()) return {{}, Error::New("game directory is empty")};
  // The trailing separator keeps a sibling from matching: "c:\game2\main.exe" does not start with
  // "c:\game\".
  const std::string prefix = toLowerAscii(cleanPath(gameDir) + kPathSeparator);
  for (const char* name : kGameExeNames) {
    std::string path = joinPath({gameDir, name});
    auto info = platform::statPath(path);
    // An unusable candidate is passed over, so an empty main.exe still lets entry.vld be found.
    if (info.err || info.value.isDir || info.value.size == 0) continue;
    path = cleanPath(path);
    if (startsWith(toLowerAscii(path), prefix)) return {path, {}};
  }
  return {{}, Error::New("game executable not found in " + gameDir + " (expected: main.exe / entry.vld)")};
}

}  // namespace vessa
