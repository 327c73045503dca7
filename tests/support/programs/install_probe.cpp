// Runs one game install from a channel in a process of its own, as the launcher would, so that a test
// can kill it at any moment. Usage: install_probe ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE
#include <cstdio>
#include <memory>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::string root = argv[1];
  vessa::App app([root]() -> vessa::Result<vessa::Paths> { return {vessa::pathsFromRoot(root), {}}; });
  vessa::TrustSettings trust;
  trust.gameManifestKey = vessa::base64Decode(argv[3]).value;
  trust.gameManifestHosts = {"127.0.0.1"};
  app.useTrust(trust);
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = argv[4];
  app.useDownloader(std::make_shared<vessa::Downloader>(settings));
  vessa::Error err = app.DownloadGamePacks(argv[2]);
  if (err) {
    std::printf("error: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
