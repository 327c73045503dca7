// The launcher as the self-update tests need it, copied into a root folder (it resolves that folder as its
// root) and trusting the test channel's key and CA instead of the built-in ones.
//
//   launcher_probe MANIFEST_URL PUBLIC_KEY_B64 CA_FILE
//       the self-update as a bridge call: prints "ok", "ok quit" or "error: TEXT". The three settings are
//       put into the environment, so a launcher that the updater restarts from here trusts the same channel.
//   launcher_probe
//       a start of the launcher as the updater makes it: the whole start-up (boot, the launcher update check
//       against the channel from the environment, the came-up marker), then one line "boot pid=N" appended to
//       "launcher_runs.txt" in the working folder. Without a channel in the environment the check is refused
//       by the host allow-list before any network access.
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "platform/self_process.h"
#include "shell/cli/cli_shell.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void trustTheTestChannel(vessa::App& app, const std::string& url, const std::string& key, const std::string& ca) {
  vessa::TrustSettings trust;
  trust.launcherManifestKey = vessa::base64Decode(key).value;
  trust.launcherManifestHosts = {"127.0.0.1"};
  const std::string path = vessa::kLauncherManifestPath;
  trust.channelBaseUrl = url.size() > path.size() && url.ends_with(path) ? url.substr(0, url.size() - path.size())
                                                                         : "https://launcher-probe.invalid";
  app.useTrust(trust);
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = ca;
  app.useDownloader(std::make_shared<vessa::Downloader>(settings));
}

int boot() {
  vessa::App app;
  trustTheTestChannel(app, env("VESSA_PROBE_URL"), env("VESSA_PROBE_KEY"), env("VESSA_PROBE_CA"));
  vessa::CliShell shell(std::string("No"), stderr);
  app.startup(&shell);
  app.waitForTasks();
  if (std::FILE* f = std::fopen("launcher_runs.txt", "a")) {
    std::fprintf(f, "boot pid=%u\n", vessa::platform::currentPid());
    std::fclose(f);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return boot();
  if (argc != 4) return 2;
#ifdef _WIN32
  _putenv_s("VESSA_PROBE_URL", argv[1]);
  _putenv_s("VESSA_PROBE_KEY", argv[2]);
  _putenv_s("VESSA_PROBE_CA", argv[3]);
#else
  ::setenv("VESSA_PROBE_URL", argv[1], 1);
  ::setenv("VESSA_PROBE_KEY", argv[2], 1);
  ::setenv("VESSA_PROBE_CA", argv[3], 1);
#endif
  vessa::App app;
  trustTheTestChannel(app, argv[1], argv[2], argv[3]);
  vessa::CliShell shell(std::string("No"), stderr);
  app.attachShell(&shell);
  vessa::Error err = app.CheckAndUpdateLauncher(argv[1]);
  std::printf(err ? "error: %s\n" : "ok%s\n", err ? err.text().c_str() : (shell.quitRequested() ? " quit" : ""));
  return err ? 1 : 0;
}
