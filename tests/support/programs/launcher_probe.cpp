// The launcher's self-update run from an installation folder, as the launcher does it at start-up but
// with the test channel's key and CA. Copied into a root folder, it resolves that folder as its root.
// Usage: launcher_probe MANIFEST_URL PUBLIC_KEY_B64 CA_FILE — prints "ok" or "error: TEXT".
#include <cstdio>
#include <memory>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "shell/cli/cli_shell.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  vessa::App app;
  vessa::TrustSettings trust;
  trust.launcherManifestKey = vessa::base64Decode(argv[2]).value;
  trust.launcherManifestHosts = {"127.0.0.1"};
  app.useTrust(trust);
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = argv[3];
  app.useDownloader(std::make_shared<vessa::Downloader>(settings));
  vessa::CliShell shell(std::string("No"), stderr);
  app.attachShell(&shell);
  vessa::Error err = app.CheckAndUpdateLauncher(argv[1]);
  std::printf(err ? "error: %s\n" : "ok%s\n", err ? err.text().c_str() : (shell.quitRequested() ? " quit" : ""));
  return err ? 1 : 0;
}
