#pragma once

#include <string>
#include <vector>

namespace vessa::channel {

// One pack of a release as the launcher installs it: its archive and the folder of the game it fills.
struct ReleasePack {
  std::string Name;
  std::string ZipPath;
  std::string TargetDir;  // blank: the game folder itself
};

// What a release's packs, unpacked together, give the player.
struct ReleaseCheck {
  // Files the launcher's health check requires that no pack provides (or provides empty): with any of
  // these every player ends on an incomplete game that no retry can mend.
  std::vector<std::string> Missing;
  // Paths that more than one pack writes ("path (packs a, b)"): the later pack wins, which is rarely meant.
  std::vector<std::string> WrittenTwice;
  // Archives that could not be read (the caller reports those in its own way).
  std::vector<std::string> Unreadable;
};

// Lists the files of every pack, placed as the launcher places them, and compares them with the health
// check's own lists of executables and required files.
ReleaseCheck checkRelease(const std::vector<ReleasePack>& packs);

// The sentence for ReleaseCheck::Missing.
std::string missingFilesText(const std::vector<std::string>& missing);

}  // namespace vessa::channel
