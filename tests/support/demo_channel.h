#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/nginx_server.h"
#include "support/test_ca.h"

namespace vessa::test {

// What the demo channel is made from.
struct DemoChannelSources {
  std::string ChannelTool;  // the vessa-channel program
  std::string BaseUrl;      // where the launcher looks for the channel: https://HOST[:PORT], HOST on loopback
  std::string GameKey;      // private keys (PKCS#8 PEM) signing the game and the launcher manifest
  std::string LauncherKey;
  std::string DemoGame;  // the demo game's main.exe
  std::string Launcher;  // the file the launcher manifest offers
  std::string LauncherVersion;
};

// The demo channel as an installed launcher meets it: the demo game (main.exe and Cindral.vld in the pack
// "client", Main.dll in the pack "libs") and a launcher manifest, published by the real vessa-channel, served
// by nginx over HTTPS on 127.0.0.1 at the base address's port with a certificate of a CA made here.
class DemoChannel {
 public:
  // Publishes and serves the channel in `workDir`; throws when a step fails.
  DemoChannel(const DemoChannelSources& sources, const std::string& workDir);

  const std::string& caFile() const { return certs_.CaPem; }
  // The base address's path to the game manifest, as the page asks for it.
  std::string gameManifestUrl() const;
  // Requests nginx saw: METHOD URI "RANGE" STATUS.
  std::vector<std::string> accessLog() const { return nginx_->accessLog(); }

 private:
  std::string baseUrl_;
  TestCertificates certs_;
  std::unique_ptr<NginxServer> nginx_;
};

// The port of an https:// base address (443 when it names none), or 0 when its host is not a loopback name.
int loopbackChannelPort(const std::string& baseUrl);

}  // namespace vessa::test
