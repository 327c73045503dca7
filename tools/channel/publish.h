#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::channel {

// One --pack NAME=FOLDER[:TARGETDIR] argument.
struct PackSource {
  std::string Name;
  std::string Folder;
  std::string TargetDir;
};

// Reads NAME=FOLDER[:TARGETDIR]; the target folder must be relative and stay inside the game folder.
Result<PackSource> parsePackSource(const std::string& arg);

// What both publish commands share.
struct PublishCommon {
  std::string KeyFile;  // the private key (PEM)
  std::string Channel;  // the channel folder that a static HTTPS host serves
  std::string BaseUrl;  // the address that folder is served at
  std::string Version;
  std::string MinVersion;
};

// A line of the report a publish command prints.
struct Published {
  std::vector<std::string> Lines;
};

// Zips each pack into <channel>/packs/<sha256>.zip and writes the signed
// <channel>/channels/stable/game/game_manifest.json naming them under the base address.
Result<Published> publishGame(const PublishCommon& c, const std::vector<PackSource>& packs);

// Copies the launcher into <channel>/launcher/<sha256>/<file name> and writes the signed
// <channel>/channels/stable/launcher/latest.json.
Result<Published> publishLauncher(const PublishCommon& c, const std::string& launcherFile);

// Reads a private key file: a PKCS#8 PEM Ed25519 key as keygen writes it.
Result<std::string> loadSeed(const std::string& keyFile);

// Writes a fresh key pair into `dir`: private_key.pem (mode 0600, never overwritten) and
// public_key.txt; returns the public key as 44 characters of Base64.
Result<std::string> keygen(const std::string& dir);

// Checks a manifest file of either kind with a Base64 public key; the lines describe what it holds.
Result<Published> verifyManifest(const std::string& publicKeyBase64, const std::string& file);

}  // namespace vessa::channel
