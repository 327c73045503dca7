/*
 * Builds a release channel in a temporary folder, serves it through nginx, and sets up an App that
 * trusts it. The publish methods run the channel tool, while writeManifest and
 * writeLauncherManifest sign in this process and write the envelope themselves, so a test can
 * choose the payload and even the signature. Both ways use the one key pair that the constructor
 * has the tool generate. ChannelApp takes its keys, hosts, base URL and CA file from a finished
 * Channel, so the Channel comes first.
 */
#include "support/channel_fixture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/launcher/launcher_update_check.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "support/process_runner.h"

namespace vessa::test {

namespace fs = std::filesystem;

Channel::Channel() : certs_(makeTestCertificates(dir_ / "certs")) {
  fs::create_directories(dir_ / "channel");
  fs::create_directories(dir_ / "src");
  nginx_ = std::make_unique<NginxServer>(dir_ / "channel", certs_, dir_ / "nginx");
  auto r = runProcess({VESSA_CHANNEL_BIN, "keygen", dir_ / "keys"});
  if (r.exitCode != 0) throw std::runtime_error("keygen failed: " + r.err);
  // The public key is the first line the tool prints; the rest of its output is dropped.
  publicKeyB64_ = r.out.substr(0, r.out.find('\n'));
  // The seed comes from the same private key file the tool is given, so signatures made here and
  // by the tool match one public key.
  auto seed = ed25519SeedFromPem(readFile(dir_ / "keys/private_key.pem"));
  if (seed.err) throw std::runtime_error("cannot read the test key: " + seed.err.text());
  seed_ = seed.value;
}

void Channel::publish(const std::string& version, const std::vector<std::string>& packSpecs,
                      const std::string& channelName) {
  publishGame(version, packSpecs, channelName, {});
}

void Channel::publishWithNotes(const std::string& version, const std::vector<std::string>& packSpecs,
                               const std::string& notes) {
  writeFile(dir_ / "notes.txt", notes);
  publishGame(version, packSpecs, "stable", {"--notes", dir_ / "notes.txt"});
}

// Both public publish methods end here; `extra` goes after the common arguments, as the notes
// option does. A non-zero exit status becomes an exception carrying the tool's error text and
// output.
void Channel::publishGame(const std::string& version, const std::vector<std::string>& packSpecs,
                          const std::string& channelName, const std::vector<std::string>& extra) {
  // A base URL set on the fixture wins over the server's own address; publishLauncher uses the
  // server's address regardless.
  const std::string baseUrl = baseUrl_.empty() ? nginx_->url("") : baseUrl_;
  std::vector<std::string> args = {VESSA_CHANNEL_BIN, "publish-game",   "--key",          dir_ / "keys/private_key.pem",
                                   "--channel",       dir_ / "channel", "--base-url",     baseUrl,
                                   "--version",       version,          "--channel-name", channelName};
  for (const auto& spec : packSpecs) {
    args.push_back("--pack");
    args.push_back(spec);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = runProcess(args, src());
  if (r.exitCode != 0) throw std::runtime_error("publish-game failed: " + r.err + r.out);
}

namespace {

// The envelope of `payload` signed with `seed`, or holding the given signature.
template <class Manifest, class Payload>
Manifest signedWith(const std::string& seed, const Payload& payload, const std::string& signatureOverride) {
  Manifest m;
  m.Payload = payload;
  // The single byte 0x01 asks for a real signature. Other text is stored unchanged, so an empty
  // string gives an envelope with an empty signature. The real signature covers
  // canonicalPayload(payload), not the JSON text that writeSigned puts on disk.
  if (signatureOverride == "\x01") {
    auto sig = ed25519Sign(seed, canonicalPayload(payload));
    if (sig.err) throw std::runtime_error(sig.err.text());
    m.Signature = base64Encode(sig.value);
  } else {
    m.Signature = signatureOverride;
  }
  return m;
}

// Signs `payload` with `seed` (or takes the given signature) and writes the manifest envelope to `path`.
template <class Manifest, class Payload>
void writeSigned(const std::string& seed, const Payload& payload, const std::string& signatureOverride,
                 const std::string& path) {
  Manifest m = signedWith<Manifest>(seed, payload, signatureOverride);
  JsonWriter w(2);
  writeJson(w, m);
  writeFile(path, w.str());
}

}  // namespace

// Writes the same file that manifest() reads back. Only the manifest is written: packs named in
// the payload must be put in place separately, for example with serveFile.
void Channel::writeManifest(const GamePacksPayload& payload, const std::string& signatureOverride) {
  writeSigned<GamePacksManifest>(seed_, payload, signatureOverride,
                                 dir_ / "channel/channels/stable/game/game_manifest.json");
}

void Channel::publishLauncher(const std::string& version, const std::string& launcherFile,
                              const std::string& minVersion, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {VESSA_CHANNEL_BIN, "publish-launcher",
                                   "--key",           dir_ / "keys/private_key.pem",
                                   "--channel",       dir_ / "channel",
                                   "--base-url",      nginx_->url(""),
                                   "--version",       version,
                                   "--launcher",      launcherFile};
  // The tests publish small probe programs in the launcher's place; they do not answer --version.
  args.push_back("--no-version-check");
  // An empty minimum version leaves the option out altogether instead of passing an empty value.
  if (!minVersion.empty()) {
    args.push_back("--min-version");
    args.push_back(minVersion);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  // This platform's manifest, where its launcher reads it (Windows also keeps the path without a platform).
  if (std::find(extra.begin(), extra.end(), "--platform") == extra.end()) {
#ifdef _WIN32
    // Added only when `extra` names no platform, so a caller can publish for another one without
    // the option appearing twice.
    args.insert(args.end(), {"--platform", "windows"});
#else
    args.insert(args.end(), {"--platform", "linux"});
#endif
  }
  auto r = runProcess(args);
  if (r.exitCode != 0) throw std::runtime_error("publish-launcher failed: " + r.err + r.out);
}

void Channel::writeLauncherManifest(const MiniPayload& payload, const std::string& signatureOverride) {
  // Where this platform's launcher reads it (kLauncherManifestPath begins with '/').
  writeSigned<MiniManifest>(seed_, payload, signatureOverride, dir_ / ("channel" + std::string(kLauncherManifestPath)));
}

// Passes the 0x01 marker, so the envelope gets a real signature; it is returned and nothing is
// written to the channel.
GamePacksManifest Channel::sign(const GamePacksPayload& payload) const {
  return signedWith<GamePacksManifest>(seed_, payload, "\x01");
}

MiniManifest Channel::sign(const MiniPayload& payload) const {
  return signedWith<MiniManifest>(seed_, payload, "\x01");
}

// Reads the stable channel only, so a game published under another channel name does not show up
// here.
GamePacksManifest Channel::manifest() const {
  GamePacksManifest m;
  Error err = parseGamePacksManifest(readFile(dir_ / "channel/channels/stable/game/game_manifest.json"), m);
  if (err) throw std::runtime_error(err.text());
  return m;
}

// `rel` has no leading slash, as one is added for both the path and the URL: "packs/a.bin" is
// written to channel/packs/a.bin and served as /packs/a.bin.
std::string Channel::serveFile(const std::string& rel, const std::string& content) {
  writeFile(dir_ / ("channel/" + rel), content);
  return nginx_->url("/" + rel);
}

TrustSettings Channel::trust() const {
  TrustSettings t;
  t.gameManifestKey = base64Decode(publicKeyB64_).value;
  // One key pair signs game and launcher manifests alike, so both settings hold the same decoded
  // key.
  t.launcherManifestKey = t.gameManifestKey;
  t.gameManifestHosts = {"127.0.0.1"};
  t.launcherManifestHosts = {"127.0.0.1"};
  t.channelBaseUrl = nginx_->url("");
  return t;
}

int Channel::packDownloads() const {
  int n = 0;
  for (const auto& line : accessLog()) {
    // rfind with position 0 tests for a prefix. Requests are counted, not distinct packs: one pack
    // requested twice counts as 2, and requests for manifests are left out.
    if (line.rfind("GET /packs/", 0) == 0) ++n;
  }
  return n;
}

ChannelApp::ChannelApp(const Channel& channel)
    : app([this]() -> Result<Paths> {
        // The lambda reads root through `this`, so root must already exist whenever App calls it.
        return {pathsFromRoot(root.path()), {}};
      }) {
  app.useTrust(channel.trust());
  HttpClientSettings settings = defaultHttpClientSettings();
  // The server uses certificates made for the test, so the downloader is given their CA file in
  // addition to its default settings.
  settings.ExtraCaBundle = channel.caFile();
  app.useDownloader(std::make_shared<Downloader>(settings));
  app.attachShell(&shell);
}

// Flattens each status event into one string for easy comparison:
// {"state":"READY","message":"Ready"} becomes "READY|Ready". An event without either field makes
// get throw, which fails the test.
std::vector<std::string> ChannelApp::states() const {
  std::vector<std::string> out;
  for (const auto& s : shell.eventsNamed("status")) {
    auto j = nlohmann::json::parse(s);
    out.push_back(j["state"].get<std::string>() + "|" + j["message"].get<std::string>());
  }
  return out;
}

}  // namespace vessa::test
