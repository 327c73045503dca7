// The application's game installation operations: each resolves what the run needs and hands it to a
// GameInstaller of its own.
#include "core/app/app.h"
#include "core/install/game_installer.h"
#include "core/net/downloader.h"

namespace vessa {

namespace {

constexpr char kGameUpdateFailed[] = "Game update failed";

// The hooks capture `app` by reference, not a copy, so the application must outlive the installer
// and also each task that runLater passes to App::go, which may still be running when the run has
// returned.
GameInstaller installerFor(App& app, std::shared_ptr<Downloader> dl) {
  InstallHost host;
  host.setStatus = [&app](Status s) { app.setStatus(std::move(s)); };
  host.checkHealth = [&app] { return app.CheckGameHealth(); };
  host.storeHealth = [&app](GameHealthStatus h) { app.storeGameHealth(std::move(h)); };
  host.ensureGameNotRunning = [&app] { return app.ensureGameNotRunningForGameUpdate(); };
  host.warn = [&app](std::string msg, std::string detail, LogMeta meta) {
    app.Warn("launcher", std::move(msg), std::move(detail), std::move(meta));
  };
  host.runLater = [&app](std::function<void()> task) { app.go(std::move(task)); };
  const TrustSettings& trust = app.trust();
  // The run takes the application's root context as its own, so when that context ends, stopped()
  // turns true and the run counts as paused, not failed.
  return GameInstaller(app.GetPaths(), std::move(dl), {trust.gameManifestKey, trust.gameManifestHosts},
                       app.rootContext(), std::move(host));
}

}  // namespace

Result<GamePacksManifest> App::FetchGamePacksManifest(std::string url) {
  auto dl = ensureDownloader();
  // Must succeed before installerFor, which reads GetPaths() while the installer expects folders
  // already resolved and created. A failure goes to the caller alone, with no status record.
  if (vessa::Error err = ensurePaths()) return {{}, err};
  return installerFor(*this, std::move(dl)).fetchManifest(url);
}

vessa::Error App::CheckAndUpdateGamePacks(std::string url) { return updateGame(url, false); }
vessa::Error App::DownloadGamePacks(std::string url) { return updateGame(url, false); }
// Passing true makes chooseWorkList take every pack; the two calls above pass false and get the
// new, changed or damaged ones.
vessa::Error App::RepairGamePacks(std::string url) { return updateGame(url, true); }

vessa::Error App::updateGame(const std::string& url, bool repair) {
  auto dl = ensureDownloader();
  // No installer exists yet to publish through its setStatus hook, so this early failure has to
  // set the error status itself.
  if (vessa::Error err = ensurePaths()) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, err.text()));
    return err;
  }
  return installerFor(*this, std::move(dl)).checkAndUpdate(url, repair);
}

vessa::Error App::ApplyGamePacksUpdate(GamePacksManifest manifest, bool repair) {
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, err.text()));
    return err;
  }
  return installerFor(*this, std::move(dl)).apply(manifest, repair);
}

}  // namespace vessa
