// One game install from a channel, end to end, as the launcher does it (for install_bench.sh).
// Usage: install_bench ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE
#include <chrono>
#include <cstdio>
#include <memory>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_bench ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE\n");
    return 2;
  }
  std::string root = argv[1];
  vessa::App app([root]() -> vessa::Result<vessa::Paths> { return {vessa::pathsFromRoot(root), {}}; });
  vessa::TrustSettings trust;
  trust.gameManifestKey = vessa::base64Decode(argv[3]).value;
  app.useTrust(trust);
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = argv[4];
  app.useDownloader(std::make_shared<vessa::Downloader>(settings));
  auto start = std::chrono::steady_clock::now();
  vessa::Error err = app.DownloadGamePacks(argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "install failed: %s\n", err.text().c_str());
    return 1;
  }
  std::printf("%.3f\n", secs);
  return 0;
}
