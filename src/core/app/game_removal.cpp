// The application's two operations that take work away: ending an install for good and removing the game.
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/common/failure_reason.h"
#include "core/install/paused_update.h"
#include "core/install/update_lock.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kScope[] = "game_update";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Removes every entry of `dir` but not `dir` itself (it may be a folder the player chose). Links inside are
// removed, never followed. The first failure is returned after trying the rest.
vessa::Error removeEntriesOf(const std::string& dir) {
  auto entries = platform::readDirSorted(dir);
  if (entries.err) return dirExists(dir) ? entries.err : vessa::Error();
  vessa::Error first;
  for (const auto& e : entries.value) {
    if (vessa::Error err = platform::removeAll(joinPath({dir, e.name})); err && !first) first = err;
  }
  return first;
}

}  // namespace

vessa::Error App::DiscardGameUpdate() {
  if (vessa::Error err = ensurePaths()) return err;
  CancelGameUpdate();
  {
    // The run stops at its next safe point; until it has, its files are in use.
    std::unique_lock lock(gameWorkMu_);
    if (!gameWorkCv_.wait_for(lock, timeouts_.QuitSafePointWait, [this] { return gameWork_ == 0; })) {
      return vessa::Error::New("the update did not stop in time; try again");
    }
  }
  const Paths p = GetPaths();
  auto lock = AcquireUpdateLock(p.Cache);
  if (lock.err) return lock.err;
  {
    std::lock_guard runs(runsMu_);
    pausedRun_.reset();
  }
  paused_.store(false);
  runBytesDone_.store(0);
  runBytesTotal_.store(0);
  removePausedUpdate(p.Data);
  // Partial downloads ("<hash>.zip.part" and the downloader's own partial file of it) and what was unpacked
  // but not moved yet. Complete archives stay: they are checked by hash before any use.
  const std::string packs = joinPath({p.Cache, "game_packs"});
  std::int64_t removed = 0;
  if (auto entries = platform::readDirSorted(packs); !entries.err) {
    for (const auto& e : entries.value) {
      if (e.isDir || !endsWith(e.name, ".part")) continue;
      if (!platform::removeAll(joinPath({packs, e.name}))) ++removed;
    }
  }
  (void)platform::removeAll(joinPath({p.Staging, "game"}));
  lock.value.Release();
  LogInfo(kScope, "Game update cancelled", {{"partialFilesRemoved", std::to_string(removed)}});
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  refreshInstalledVersion();
  setStatus(health.OK ? statusOf(state::kReady, "Update cancelled")
                      : statusOf(state::kReady, "Game not installed or incomplete", health.Reason));
  return {};
}

vessa::Error App::UninstallGame() {
  if (vessa::Error err = ensurePaths()) return err;
  if (game_.running()) return vessa::Error::New("the game is running; close it before uninstalling");
  if (gameWorkRunning()) return errUpdateInProgress();
  const Paths p = GetPaths();
  // Another launcher's update must not find its folder emptied under it.
  auto lock = AcquireUpdateLock(p.Cache);
  if (lock.err) return lock.err;
  vessa::Error failed = removeEntriesOf(p.Game);
  for (const std::string& path : {joinPath({p.Data, "packs_applied.json"}), joinPath({p.Data, "game_version.json"}),
                                  joinPath({p.Cache, "game_packs"}), joinPath({p.Staging, "game"})}) {
    if (vessa::Error err = platform::removeAll(path); err && !failed) failed = err;
  }
  removePausedUpdate(p.Data);
  {
    std::lock_guard runs(runsMu_);
    pausedRun_.reset();
  }
  paused_.store(false);
  {
    // What a check found was measured against the removed game.
    std::lock_guard st(statusMu_);
    updateFound_ = {};
  }
  lock.value.Release();
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  refreshInstalledVersion();
  if (failed) {
    LogError(kScope, "Game uninstall incomplete", failed, {{"path", p.Game}});
    setStatus(errorStatus("Uninstall incomplete", failed));
    return wrap("uninstall", failed);
  }
  LogInfo(kScope, "Game uninstalled", {{"path", p.Game}});
  setStatus(statusOf(state::kReady, "Game uninstalled", health.Reason));
  // The install's size for the Install button; quietly, as at start-up.
  if (!trust_.gameManifestKey.empty()) go([this] { (void)CheckForGameUpdate(); });
  return {};
}

}  // namespace vessa
