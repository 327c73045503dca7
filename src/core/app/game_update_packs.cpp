// The application's game installation operations: each resolves what the run needs and hands it to a
// GameInstaller of its own.
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/common/failure_reason.h"
#include "core/install/game_installer.h"
#include "core/install/paused_update.h"
#include "core/net/downloader.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kGameUpdateFailed[] = "Game update failed";
// The event log's scope of the game's installation, update, repair and update check.
constexpr char kGameUpdateScope[] = "game_update";

// `root` ends the run early (a pause); by default only quitting the launcher does.
GameInstaller installerFor(App& app, std::shared_ptr<Downloader> dl, ContextPtr root = {}) {
  InstallHost host;
  host.setStatus = [&app](Status s) { app.setStatus(std::move(s)); };
  host.checkHealth = [&app] { return app.CheckGameHealth(); };
  host.storeHealth = [&app](GameHealthStatus h) { app.storeGameHealth(std::move(h)); };
  host.ensureGameNotRunning = [&app] { return app.ensureGameNotRunningForGameUpdate(); };
  host.warn = [&app](std::string msg, std::string detail, LogMeta meta) {
    app.LogWarn("launcher", std::move(msg), std::move(detail), std::move(meta));
  };
  host.log = [&app](LogLevel level, std::string msg, std::string detail, LogMeta meta) {
    app.Log(std::move(level), kGameUpdateScope, std::move(msg), std::move(detail), std::move(meta));
  };
  host.runLater = [&app](std::function<void()> task) { app.go(std::move(task)); };
  const TrustSettings& trust = app.trust();
  return GameInstaller(app.GetPaths(), std::move(dl), {trust.gameManifestKey, trust.gameManifestHosts},
                       root ? std::move(root) : app.rootContext(), std::move(host), app.timeouts());
}

}  // namespace

Result<GamePacksManifest> App::FetchGamePacksManifest(std::string url) {
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) return {{}, err};
  return installerFor(*this, std::move(dl)).fetchManifest(url);
}

vessa::Error App::CheckAndUpdateGamePacks(std::string url) { return updateGame(url, false); }
vessa::Error App::DownloadGamePacks(std::string url) { return updateGame(url, false); }
vessa::Error App::RepairGamePacks(std::string url) { return updateGame(url, true); }
vessa::Error App::VerifyGameFiles(std::string url) { return updateGame(url, true, true); }

vessa::Error App::updateGame(const std::string& url, bool repair, bool verify) {
  auto working = beginGameWork();
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, err.text()));
    return err;
  }
  vessa::Error err = runGame(GameRun{chosenChannelUrl(url), std::nullopt, repair, verify});
  if (!err) {
    // The game is now what the channel publishes: an update found earlier is installed.
    bool hadNews = false;
    {
      std::lock_guard lock(statusMu_);
      hadNews = updateFound_.Available || !updateFound_.Note.empty();
      updateFound_ = {};
    }
    if (hadNews) republishStatus();
  }
  return err;
}

GameUpdateCheck App::CheckForGameUpdate() {
  const std::string url = GameManifestUrl();
  GameUpdateCheck found;
  vessa::Error failed;
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) {
    failed = err;
  } else {
    GameInstaller installer = installerFor(*this, std::move(dl));
    // A file of its own: an update started meanwhile fetches into the usual one.
    auto m = installer.fetchManifestQuietly(url, "game_manifest_check.json");
    if (m.err) {
      failed = m.err;
    } else {
      auto records = installer.loadRecords();
      auto installed = installer.readGameVersion();
      found = compareWithInstalled(m.value, records.value, installed.value, joinPath({GetPaths().Cache, "game_packs"}),
                                   installer.rangedDownloadBytes(url, m.value, records.value));
      // The drive the game goes to, which the player may have chosen apart from the launcher's own.
      std::string gameDrive = GetPaths().Game;
      while (platform::statPath(gameDrive).err && dirName(gameDrive) != gameDrive) gameDrive = dirName(gameDrive);
      if (auto free = platform::freeDiskSpace(gameDrive); !free.err) found.FreeBytes = free.value;
      if (found.Available) found.Notes = installer.fetchReleaseNotes(url, found.Version);
      LogMeta meta{{"url", url}, {"version", trimSpace(m.value.Payload.Version)}, {"installed", installed.value}};
      if (found.Available) {
        meta["downloadBytes"] = std::to_string(found.DownloadBytes);
        LogInfo(kGameUpdateScope, "Game update available", std::move(meta));
      } else {
        LogInfo(kGameUpdateScope, "No game update", std::move(meta));
      }
    }
  }
  {
    std::lock_guard lock(statusMu_);
    if (failed) {
      // What an earlier check found still holds; only the note is new.
      found.Note = "Could not check for game updates: " + lowerFirstLetter(explainFailure(failed).Reason);
      updateFound_.Note = found.Note;
    } else {
      updateFound_ = found;
    }
  }
  if (failed) LogWarn(kGameUpdateScope, "Game update check failed", failed.text(), {{"url", url}});
  republishStatus();
  return found;
}

vessa::Error App::ApplyGamePacksUpdate(GamePacksManifest manifest, bool repair) {
  auto working = beginGameWork();
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, err.text()));
    return err;
  }
  // The page may hand over anything: what it hands over is checked as a fetched manifest is, before a byte
  // is downloaded or the game version is touched.
  if (vessa::Error err = installerFor(*this, dl).verifyHandedManifest(manifest)) {
    Status s = statusOf(state::kError, kGameUpdateFailed, err.text());
    addFailureReason(s, err);
    setStatus(std::move(s));
    Log("error", kGameUpdateScope, "Game manifest refused", err.text(), {{"version", manifest.Payload.Version}});
    return err;
  }
  return runGame(GameRun{{}, std::move(manifest), repair});
}

vessa::Error App::runGame(const GameRun& run) {
  ContextPtr ctx = Context::withCancel(root_);
  {
    std::lock_guard lock(runsMu_);
    runs_.push_back(ctx);
    pausedRun_.reset();
  }
  paused_.store(false);
  runBytesDone_.store(0);
  runBytesTotal_.store(0);
  removePausedUpdate(GetPaths().Data);
  GameInstaller installer = installerFor(*this, ensureDownloader(), ctx);
  vessa::Error err = run.manifest ? installer.apply(*run.manifest, run.repair)
                     : run.verify ? installer.checkAndVerify(run.url)
                                  : installer.checkAndUpdate(run.url, run.repair);
  const bool paused = is(err, errUpdatePaused());
  {
    std::lock_guard lock(runsMu_);
    std::erase(runs_, ctx);
    if (paused) pausedRun_ = run;
  }
  refreshInstalledVersion();
  if (paused) {
    // Kept on disk, so that a restarted launcher still offers to resume. A run of a given manifest has no
    // address to fetch again: it is resumed only while this launcher runs.
    if (!run.url.empty()) {
      (void)savePausedUpdate(GetPaths().Data,
                             {run.url, run.repair, run.verify, runBytesDone_.load(), runBytesTotal_.load()});
    }
    // The flag first, so that the record telling of the pause carries it.
    paused_.store(true);
    setStatus(pausedStatus());
  }
  return err;
}

void App::CancelGameUpdate() {
  std::lock_guard lock(runsMu_);
  for (const auto& run : runs_) run->cancel();
}

vessa::Error App::ResumeGameUpdate() {
  std::optional<GameRun> run;
  {
    std::lock_guard lock(runsMu_);
    run = pausedRun_;
  }
  if (!run) return vessa::Error::New("no paused game update to resume");
  if (run->manifest) return ApplyGamePacksUpdate(*run->manifest, run->repair);
  return updateGame(run->url, run->repair, run->verify);
}

vessa::Error App::SetDownloadSpeedLimit(std::int64_t bytesPerSec) {
  if (bytesPerSec < 0) return vessa::Error::New("download speed limit must not be negative");
  speedLimit_.store(bytesPerSec);
  // A downloader made meanwhile takes the stored value itself; this one may have been made before the store.
  ensureDownloader()->setSpeedLimit(bytesPerSec);
  republishStatus();
  return {};
}

}  // namespace vessa
