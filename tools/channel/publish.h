#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/trust/game_packs_manifest.h"

namespace vessa::channel {

// One --pack NAME=FOLDER[:TARGETDIR] argument.
struct PackSource {
  std::string Name;
  std::string Folder;
  std::string TargetDir;
};

// A pack's target folder: blank (the game folder) or relative without ".." steps.
[[nodiscard]] Error checkTargetDir(const std::string& dir);

// Reads NAME=FOLDER[:TARGETDIR]; the target folder must be relative and stay inside the game folder.
Result<PackSource> parsePackSource(const std::string& arg);

// What both publish commands share.
struct PublishCommon {
  std::string KeyFile;  // the private key (PEM)
  std::string Channel;  // the channel folder that a static HTTPS host serves
  std::string BaseUrl;  // the address that folder is served at
  std::string Version;
  std::string MinVersion;
  bool AllowHttp = false;       // an http:// base address, accepted for a loopback host only
  bool AllowDowngrade = false;  // a version not above the published one
  // The key may differ from the one that signed the manifest being replaced (launchers with the new
  // public key built in are already out); without it such a publish is refused.
  bool NewKey = false;
  std::string ExpectPublicKey;  // Base64; when set, the key file's public half must be this one
  // channels/<name>/ under the channel folder
  std::string ChannelName = "stable";
  // Everything is built and checked, nothing stays in the channel.
  bool DryRun = false;
  // publish-launcher: "windows" or "linux" (blank: only the path without a platform), and an updater
  // program published with the launcher (its address and hash go into the launcher manifest).
  std::string Platform;
  std::string UpdaterFile;
  // publish-game: the release's notes (plain text or simple Markdown), signed with the game key beside the
  // manifest; blank: none.
  std::string NotesFile;
};

// Refuses what would make a broken or misleading channel: a base address that is not https (http only with
// AllowHttp and a loopback host), a version or minimum version that is not MAJOR.MINOR.PATCH, a minimum
// version above the version, a missing key or channel folder.
[[nodiscard]] Error checkCommon(const PublishCommon& c);

// A line of the report a publish command prints.
struct Published {
  std::vector<std::string> Lines;
};

// Zips each pack into <channel>/packs/<sha256>.zip and writes the signed
// <channel>/channels/stable/game/game_manifest.json naming them under the base address. Packs go first and
// the manifest is renamed into place last, so a reader sees the old channel or the new one; on failure
// everything this call added is removed again. Packs of earlier releases stay, so a client that read the
// previous manifest a moment ago still finds its files. A version not above the published one is refused
// unless AllowDowngrade; publishing exactly the published content again is allowed and changes nothing.
Result<Published> publishGame(const PublishCommon& c, const std::vector<PackSource>& packs);

// Copies the launcher into <channel>/launcher/<sha256>/<file name> and writes the signed
// <channel>/channels/stable/launcher/latest.json, with the same ordering, rollback and version rules as
// publishGame. Unless `checkProgramVersion` is false, the program's own version (its --version answer, or
// the version record of a Windows program) must equal the version published: a launcher that believes it
// is older than its manifest would replace itself again at every start.
Result<Published> publishLauncher(const PublishCommon& c, const std::string& launcherFile,
                                  bool checkProgramVersion = true);

// Signs `payload` as the channel's game manifest under c.Version and c.MinVersion, with the steps of
// publishGame after its packs are built: the channel's lock, key continuity, the release record. The
// version must lie above the published one, every pack must still be whole in the channel's packs folder,
// and when `expectCurrent` is set the channel must still serve that version once the lock is held.
Result<Published> publishGamePayload(const PublishCommon& c, GamePacksPayload payload,
                                     const std::string& expectCurrent);

// Reads a private key file: a PKCS#8 PEM Ed25519 key as keygen writes it.
Result<std::string> loadSeed(const std::string& keyFile);

// Writes a fresh key pair into `dir`: private_key.pem (mode 0600, never overwritten) and
// public_key.txt; returns the public key as 44 characters of Base64.
Result<std::string> keygen(const std::string& dir);

// Checks a manifest file of either kind with a Base64 public key; the lines describe what it holds.
Result<Published> verifyManifest(const std::string& publicKeyBase64, const std::string& file);

}  // namespace vessa::channel
