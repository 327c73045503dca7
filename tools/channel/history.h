#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::channel {

// Every release a channel served, kept by the tool beside the manifest so that a release can be withdrawn
// (its predecessor published again) and old files pruned: channels/<name>/<kind>/releases/<version>.json,
// each the signed manifest as published with who signed it and when. Launchers never read these.
struct Release {
  std::string Version;
  std::string Manifest;   // the signed manifest's JSON text
  std::string PublicKey;  // Base64 public key that signed it
  std::int64_t PublishedAt = 0;
};

// "game", "launcher", or "launcher/<platform>".
std::string releasesDir(const std::string& channelDir, const std::string& channelName, const std::string& kind);

// Records a published manifest (replacing the record of the same version).
[[nodiscard]] Error recordRelease(const std::string& channelDir, const std::string& channelName,
                                  const std::string& kind, const Release& r);

// The recorded releases, lowest version first. Unreadable records are left out.
std::vector<Release> readReleases(const std::string& channelDir, const std::string& channelName,
                                  const std::string& kind);

// The names of the channels in the folder (channels/*), in byte order.
std::vector<std::string> channelNames(const std::string& channelDir);

// A short, stable fingerprint of a Base64 public key: "SHA256:" and 16 hexadecimal digits of its hash.
std::string keyFingerprint(const std::string& publicKeyBase64);

}  // namespace vessa::channel
