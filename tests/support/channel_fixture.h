#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/launcher/launcher_update_check.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "support/nginx_server.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vessa::test {

// A real update channel on loopback: a key pair made by `vessa-channel keygen`, packs and signed
// manifests made by `vessa-channel publish-game`, all served by nginx over HTTPS with a CA made here.
class Channel {
 public:
  Channel();

  // Publishes the folders below src() as packs: each spec is NAME=FOLDER[:TARGETDIR] with FOLDER
  // relative to src(). Throws when the tool fails.
  void publish(const std::string& version, const std::vector<std::string>& packSpecs,
               const std::string& channelName = "stable");
  // The same with the release's notes (`vessa-channel publish-game --notes`).
  void publishWithNotes(const std::string& version, const std::vector<std::string>& packSpecs,
                        const std::string& notes);
  // Signs `payload` with the channel's key and writes it as the game manifest, replacing the published one.
  void writeManifest(const GamePacksPayload& payload, const std::string& signatureOverride = "\x01");
  // Publishes `launcherFile` as the new launcher with `vessa-channel publish-launcher`.
  // `extra` adds options (--updater FILE, --platform P).
  void publishLauncher(const std::string& version, const std::string& launcherFile, const std::string& minVersion = "",
                       const std::vector<std::string>& extra = {});
  // Signs `payload` with the channel's key and writes it as the launcher manifest.
  void writeLauncherManifest(const MiniPayload& payload, const std::string& signatureOverride = "\x01");
  std::string launcherManifestUrl() const { return nginx_->url(kLauncherManifestPath); }
  // `payload` in an envelope signed with the channel's key.
  GamePacksManifest sign(const GamePacksPayload& payload) const;
  MiniManifest sign(const MiniPayload& payload) const;
  // The manifest as last published.
  GamePacksManifest manifest() const;
  // Puts a file into the served folder and returns its URL.
  std::string serveFile(const std::string& rel, const std::string& content);
  // A path in the served folder.
  std::string served(const std::string& rel) const { return dir_ / ("channel/" + rel); }

  std::string manifestUrl(const std::string& channelName = "stable") const {
    return nginx_->url("/channels/" + channelName + "/game/game_manifest.json");
  }
  std::string url(const std::string& path) const { return nginx_->url(path); }
  // Publications from now on address the channel's files through `baseUrl` (a proxy in front of this
  // channel's server) rather than through the server itself.
  void setPublicBaseUrl(const std::string& baseUrl) { baseUrl_ = baseUrl; }
  // The CA and the server certificate for "localhost" and 127.0.0.1 that the channel's server uses.
  const TestCertificates& certificates() const { return certs_; }
  std::string src(const std::string& rel = "") const { return rel.empty() ? dir_ / "src" : dir_ / ("src/" + rel); }
  const std::string& publicKey() const { return publicKeyB64_; }
  const std::string& caFile() const { return certs_.CaPem; }
  // The channel's trust settings: its key, and 127.0.0.1 as the one allowed host.
  TrustSettings trust() const;
  // Requests nginx saw: METHOD URI "RANGE" STATUS.
  std::vector<std::string> accessLog() const { return nginx_->accessLog(); }
  // How many GET requests asked for a pack archive.
  int packDownloads() const;

 private:
  void publishGame(const std::string& version, const std::vector<std::string>& packSpecs,
                   const std::string& channelName, const std::vector<std::string>& extra);

  TempDir dir_;
  TestCertificates certs_;
  std::unique_ptr<NginxServer> nginx_;
  std::string publicKeyB64_;
  std::string seed_;
  std::string baseUrl_;
};

// An application rooted in a folder of its own, trusting `channel` and talking through a recording shell.
struct ChannelApp {
  explicit ChannelApp(const Channel& channel);
  TempDir root;
  RecordingShell shell;
  App app;

  std::string game(const std::string& rel = "") const { return rel.empty() ? root / "game" : root / ("game/" + rel); }
  // The status records sent so far, parsed.
  std::vector<std::string> states() const;
};

}  // namespace vessa::test
