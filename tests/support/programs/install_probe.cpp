// Runs one game install from a channel in a process of its own, as the launcher would, so that a test
// can kill it at any moment. With --states every status record is printed as one line of JSON as soon as it
// is set, so that a test can kill it at a chosen step.
// Usage: install_probe ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE [--states]
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "support/recording_shell.h"

namespace {

class StatePrinter : public vessa::test::RecordingShell {
 public:
  void emitEvent(std::string_view name, const std::string& json) override {
    if (name == "status") {
      std::fwrite(json.data(), 1, json.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "--states") == 0)) return 2;
  std::string root = argv[1];
  vessa::App app([root]() -> vessa::Result<vessa::Paths> { return {vessa::pathsFromRoot(root), {}}; });
  vessa::TrustSettings trust;
  trust.gameManifestKey = vessa::base64Decode(argv[3]).value;
  trust.gameManifestHosts = {"127.0.0.1"};
  app.useTrust(trust);
  StatePrinter printer;
  if (argc == 6) app.attachShell(&printer);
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
