// The application's view of the installed game: its health, the install records and version it keeps in the
// data folder, and a paused run brought back after a restart.
#include "base/clock.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/common/state_limits.h"
#include "core/install/game_health.h"
#include "core/install/install_records.h"
#include "core/install/paused_update.h"
#include "platform/file_system.h"

namespace vessa {

// Measures and logs but does not keep the result: callers pass it to storeGameHealth themselves.
// Paths that cannot be resolved come back as an unhealthy game with a reason and an empty missing
// list.
GameHealthStatus App::CheckGameHealth() {
  if (vessa::Error err = ensurePaths()) {
    LogError("launcher", "ensurePaths failed in CheckGameHealth", err, {});
    return {false, "Launcher paths not ready", {}};
  }
  const std::string gameDir = trimSpace(GetPaths().Game);
  GameHealthStatus health = checkGameFolder(gameDir);
  // A result that is not OK yet lists nothing missing is logged by neither branch; its reason
  // reaches only the caller.
  if (!health.Missing.empty()) {
    LogWarn("launcher", "Game health check failed", "game dir: " + gameDir,
            {{"missing", joinStrings(health.Missing, ", ")}});
  } else if (health.OK) {
    LogInfo("launcher", "Game health OK", {{"path", gameDir}});
  }
  return health;
}

Result<PacksApplied> App::loadPacksApplied() {
  if (vessa::Error err = ensurePaths()) return {{}, err};
  bool notFound = false;
  auto text = platform::readWholeFile(packsAppliedPath(), &notFound, kInstallRecordsMaxBytes);
  // No file means no packs recorded, which is not an error; any other read failure is.
  if (text.err) return {{}, notFound ? vessa::Error() : text.err};
  return {decodePacksApplied(text.value), {}};
}

vessa::Error App::savePacksApplied(const PacksApplied& records) {
  if (vessa::Error err = ensurePaths()) return err;
  return platform::writeFileAtomic(packsAppliedPath(), encodePacksApplied(records));
}

// An empty Root marks paths not resolved yet. They are stored even when making the folders fails,
// so the version record can still be read or written.
vessa::Error App::ensurePathsKeepingRecord() {
  if (!GetPaths().Root.empty()) return {};
  auto resolved = resolver_();
  if (resolved.err) return resolved.err;
  (void)resolved.value.Ensure();  // the folders are made by the write below if this fails
  storePaths(resolved.value);
  return {};
}

vessa::Error App::WriteGameVersion(std::string version) {
  if (vessa::Error err = ensurePathsKeepingRecord()) return err;
  return platform::writeFileAtomic(gameVersionPath(), encodeGameVersion({std::move(version), unixMillisNow()}));
}

// A missing record gives an empty version without an error, which SetGameFolder takes as no game
// installed. An unreadable or malformed one gives an error.
Result<std::string> App::ReadGameVersion() {
  if (vessa::Error err = ensurePathsKeepingRecord()) return {{}, err};
  bool notFound = false;
  auto text = platform::readWholeFile(gameVersionPath(), &notFound, kSmallStateFileMaxBytes);
  if (text.err) return {{}, notFound ? vessa::Error() : text.err};
  auto j = parseJson(text.value);
  if (j.err) return {{}, j.err};
  std::string version;
  // A JSON null goes on to the member lookup as an object does; an array, number or string is
  // refused here.
  if (!j.value.is_object() && !j.value.is_null()) {
    return {{}, Error::New("cannot decode " + describeJson(j.value) + " into the game version record")};
  }
  if (vessa::Error err = decodeMember(j.value, "version", version)) return {{}, err};
  return {version, {}};
}

void App::refreshInstalledVersion() {
  // The disk is read before the lock is taken, so status readers never wait for it. A record that
  // cannot be read counts as no version.
  auto version = ReadGameVersion();
  bool changed = false;
  {
    std::lock_guard lock(statusMu_);
    const std::string now = version.err ? std::string() : trimSpace(version.value);
    changed = now != installedVersion_;
    installedVersion_ = now;
  }
  // The record already out may name the version before the run; the page must not keep it.
  if (changed && status_.load()) republishStatus();
}

bool App::restorePausedRun() {
  auto kept = loadPausedUpdate(GetPaths().Data);
  if (!kept) return false;
  {
    std::lock_guard lock(runsMu_);
    // The manifest stays empty because only runs with an address are kept on disk;
    // ResumeGameUpdate then fetches by that address.
    pausedRun_ = GameRun{kept->Url, std::nullopt, kept->Repair, kept->Verify};
  }
  runBytesDone_.store(kept->BytesDone);
  runBytesTotal_.store(kept->BytesTotal);
  // Set after the byte counts, so that whoever sees the flag also finds the counts of the restored
  // run.
  paused_.store(true);
  return true;
}

Status App::pausedStatus() const {
  Status s = statusOf(state::kReady, "Update paused");
  s.BytesDone = runBytesDone_.load();
  s.BytesTotal = runBytesTotal_.load();
  // 300 of 1200 bytes gives 0.25; without the casts the integer division would give 0. An unknown
  // total of 0 leaves Progress untouched instead of dividing by it.
  if (s.BytesTotal > 0) s.Progress = static_cast<double>(s.BytesDone) / static_cast<double>(s.BytesTotal);
  return s;
}

}  // namespace vessa
