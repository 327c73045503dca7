#pragma once

#include <string>

namespace vessa {

// The channels a player can receive game updates from: the stable one every launcher reads, and beta,
// which carries pre-release versions ("1.3.0-beta.2") to players who chose it in Settings.
inline constexpr const char* kStableUpdateChannel = "stable";
inline constexpr const char* kBetaUpdateChannel = "beta";

// The player's choice as kept in the data folder: {"channel":"beta"}. Anything unreadable is stable.
std::string decodeUpdateChannel(const std::string& text);
std::string encodeUpdateChannel(const std::string& channel);

// The game manifest of `channel` below the channel's base address.
std::string gameManifestPathOf(const std::string& channel);

}  // namespace vessa
