/*
 * Stages a complete demo update channel in a work folder and serves it from nginx. The constructor
 * writes the pack folders, has the channel tool publish the game and then the launcher into one
 * channel folder, and starts nginx on that folder last. Server and publications share the port
 * taken from the base address.
 */
#include "support/demo_channel.h"

#include <filesystem>
#include <stdexcept>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa::test {

namespace fs = std::filesystem;

int loopbackChannelPort(const std::string& baseUrl) {
  const std::string scheme = "https://";
  // Searching from position 0 only makes this a prefix test.
  if (baseUrl.rfind(scheme, 0) != 0) return 0;
  std::string authority = baseUrl.substr(scheme.size());
  authority = authority.substr(0, authority.find('/'));
  const auto colon = authority.find(':');
  const std::string host = authority.substr(0, colon);
  if (host != "localhost" && host != "127.0.0.1") return 0;
  if (colon == std::string::npos) return 443;
  try {
    return std::stoi(authority.substr(colon + 1));
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {

void run(const std::vector<std::string>& argv, const std::string& workDir = "") {
  auto r = runProcess(argv, workDir);
  // argv[1] is the tool's subcommand, so argv needs at least two entries.
  if (r.exitCode != 0) throw std::runtime_error(argv[1] + " failed: " + r.err + r.out);
}

}  // namespace

DemoChannel::DemoChannel(const DemoChannelSources& s, const std::string& workDir)
    : baseUrl_(s.BaseUrl), certs_(makeTestCertificates(workDir + "/certs")) {
  const int port = loopbackChannelPort(s.BaseUrl);
  // Must be checked before nginx starts, because NginxServer takes port 0 as a request for a free
  // port.
  if (port == 0) throw std::runtime_error("the channel base address is not on loopback: " + s.BaseUrl);

  const std::string src = workDir + "/src";
  fs::create_directories(src + "/client");
  fs::create_directories(src + "/libs");
  copyExecutable(s.DemoGame, src + "/client/main.exe");
  writeFile(src + "/client/Cindral.vld", "Cindral game data for the demo\n");
  writeFile(src + "/libs/Main.dll", "Cindral engine library for the demo\n");

  const std::string channel = workDir + "/channel";
  run({s.ChannelTool, "publish-game", "--key", s.GameKey, "--channel", channel, "--base-url", s.BaseUrl, "--version",
       "1.0.0", "--pack", "client=client", "--pack", "libs=libs"},
      src);
  run({s.ChannelTool, "publish-launcher", "--key", s.LauncherKey, "--channel", channel, "--base-url", s.BaseUrl,
       "--version", s.LauncherVersion, "--launcher", s.Launcher, "--platform", "linux"});

  nginx_ = std::make_unique<NginxServer>(channel, certs_, workDir + "/nginx", port);
}

std::string DemoChannel::gameManifestUrl() const { return baseUrl_ + "/channels/stable/game/game_manifest.json"; }

}  // namespace vessa::test
