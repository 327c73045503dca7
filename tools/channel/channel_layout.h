#pragma once

#include <string>

namespace vessa::channel {

// The channel launchers in players' hands read, and the one every command uses unless told otherwise.
inline constexpr const char* kStableChannel = "stable";

// A channel name is one path segment a URL carries as it is: lower-case letters, digits and "-", at most
// 32 characters, starting with a letter or digit.
inline bool isChannelName(const std::string& name) {
  if (name.empty() || name.size() > 32 || name.front() == '-') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Where a channel's manifests lie, relative to the channel folder and to its base address.
inline std::string gameManifestRel(const std::string& channelName) {
  return "channels/" + channelName + "/game/game_manifest.json";
}
// Without a platform: the one path launchers without a platform of their own read (it served Windows).
inline std::string launcherManifestRel(const std::string& channelName, const std::string& platform = "") {
  return "channels/" + channelName + "/launcher/" + (platform.empty() ? "" : platform + "/") + "latest.json";
}

// The platforms a launcher is published for, and the one the path without a platform has always served.
inline bool isPlatformName(const std::string& p) { return p == "windows" || p == "linux"; }
inline constexpr const char* kLegacyLauncherPlatform = "windows";

}  // namespace vessa::channel
