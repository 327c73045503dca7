#pragma once

#include <string>
#include <vector>

namespace vessa::channel {

// What `verify` checks a whole channel folder against.
struct ChannelCheck {
  std::string Channel;      // the folder a static host serves
  std::string GameKey;      // 32-byte Ed25519 public key of the game manifest
  std::string LauncherKey;  // and of the launcher manifest
  std::string BaseUrl;      // the address the folder is served at; empty: the root of each URL's own host
  bool AllowHttp = false;   // http:// addresses are findings unless this is set
  bool CheckProgramVersion = true;
  // channels/<name>/ under the folder
  std::string ChannelName = "stable";
};

// Checks a channel folder as the launcher would meet it: both manifests' signatures, their versions, and
// every pack and launcher file they name, found under the folder at the path of its URL, with the size and
// SHA-256 the manifest gives; packs must open as ZIP archives whose every entry the launcher would
// extract. Each finding is one line; none means the channel is sound. `summary` gets what was checked.
std::vector<std::string> verifyChannel(const ChannelCheck& c, std::vector<std::string>& summary);

// Why the launcher would refuse to unpack the ZIP archive at `path`: an unreadable archive, an entry name
// that climbs out of the folder it is unpacked into, an entry whose content fails its CRC-32 or size.
std::vector<std::string> packArchiveProblems(const std::string& path);

}  // namespace vessa::channel
