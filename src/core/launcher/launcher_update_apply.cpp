/*
 * Carries a launcher update from a manifest to a started updater process. A manifest handed in by
 * a caller passes host, signature and version checks first; one that the channel check has
 * verified enters at applyVerified. From there an earlier attempt may hold the file back;
 * otherwise the update lock is taken, the game guard is asked, the new file is downloaded into
 * staging, and the paths of updater and launcher are settled. The attempt is recorded on disk
 * before the updater starts, because the updater does the swap while this launcher quits. Failures
 * travel back as Error values, many of them through fail(), which also publishes them.
 */
#include "base/clock.h"
#include "base/text_util.h"
#include "core/common/update_errors.h"
#include "core/install/game_guard.h"
#include "core/install/update_lock.h"
#include "core/launcher/launcher_updater.h"
#include "core/net/downloader.h"
#include "core/trust/semver.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"
#include "platform/process_start.h"
#include "platform/self_process.h"

namespace vessa {

namespace {
constexpr char kScope[] = "mini_update";
constexpr char kUpdaterName[] = "updater.exe";
constexpr char kNewLauncherName[] = "launcher_new.exe";
}  // namespace

Error LauncherUpdater::ApplyMiniUpdate(const MiniManifest& manifest) {
  // The folders first, so that a refusal reaches the log file (a failure to make them is reported below).
  (void)d_.paths();
  if (Error err = verifyHandedManifest(manifest)) return err;
  return applyVerified(manifest);
}

Error LauncherUpdater::verifyHandedManifest(const MiniManifest& m) {
  // The bridge hands over whatever the page (or anything that can call it) passes: without these checks an
  // unsigned manifest would install any file, or an older launcher, from any host.
  const TrustSettings& trust = d_.trust();
  const MiniPayload& p = m.Payload;
  // Both addresses are held to the same host list, although only the launcher is downloaded on
  // this path. An empty list means no host restriction, and a blank address is passed over, so a
  // manifest that names no updater is not refused for that.
  for (const std::string* url : {&p.LauncherURL, &p.UpdaterURL}) {
    if (trust.launcherManifestHosts.empty() || trimSpace(*url).empty()) continue;
    if (!isAllowedHost(trimSpace(*url), trust.launcherManifestHosts)) {
      Error err = Error::WithCause("manifest host not allowed: " + *url, errHostNotAllowed());
      warn(kScope, "Mini manifest blocked by allowlist", err.text(), {{"url", *url}});
      return fail(err);
    }
  }
  if (trust.launcherManifestKey.empty()) {
    Error err = Error::WithCause("manifest public key not configured", errManifestUnusable());
    error(kScope, "Mini manifest key missing", err);
    return fail(err);
  }
  if (Error cause = m.Verify(trust.launcherManifestKey)) {
    Error err = wrap("manifest signature invalid", cause);
    error(kScope, "Mini manifest signature invalid", err, {{"version", p.Version}});
    return fail(err);
  }
  // The check installs only a newer launcher; a validly signed older manifest replayed here would be a
  // downgrade.
  if (CompareSemver(d_.currentVersion, p.Version) >= 0) {
    Error err =
        Error::New("launcher version " + trimSpace(p.Version) + " is not newer than the running " + d_.currentVersion);
    error(kScope, "Launcher downgrade refused", err, {{"current", d_.currentVersion}, {"target", p.Version}});
    return fail(err);
  }
  return {};
}

Error LauncherUpdater::applyVerified(const MiniManifest& manifest) {
  (void)d_.downloader();
  auto paths = d_.paths();
  if (paths.err) {
    error(kScope, "ensurePaths failed", paths.err);
    return fail(paths.err);
  }
  const MiniPayload& p = manifest.Payload;
  // Asked before the lock and the game guard, so a file that is held back neither occupies the
  // lock nor bothers a player whose game is running.
  if (Error err = refuseHeldBack(paths.value, p)) return err;
  auto lock = AcquireUpdateLock(paths.value.Cache);
  if (lock.err) {
    // A lock held by another update is no failure of the launcher: the page gets a ready status
    // instead of the error one that fail() publishes, but the caller still receives the error and
    // knows that nothing was applied.
    if (is(lock.err, errUpdateInProgress())) {
      warn(kScope, "Update already running", lock.err.text());
      d_.setStatus(
          statusOf(state::kReady, "Update already running", "Another update is already in progress. Please wait."));
      return lock.err;
    }
    error(kScope, "AcquireUpdateLock failed", lock.err);
    return fail(lock.err);
  }
  // `lock` releases itself on every way out.
  info(kScope, "Apply mini update started", {{"target", p.Version}});
  d_.setStatus(statusOf(state::kUpdatingLauncher, "Preparing launcher update..."));

  if (Error err = d_.guard->ensureGameNotRunningForUpdate()) {
    warn("process", "Update blocked by running game", err.text());
    return err;
  }
  auto newFile = downloadNewLauncher(paths.value, p);
  if (newFile.err) return newFile.err;
  auto staged = checkHandOver(paths.value, std::move(newFile.value));
  if (staged.err) return staged.err;
  return handOver(paths.value, p, staged.value);
}

Error LauncherUpdater::refuseHeldBack(const Paths& paths, const MiniPayload& p) {
  auto last = loadLauncherUpdateRecord(paths.Data);
  if (last.err) {
    // A damaged record is replaced by this attempt's own; it must not block updates for good.
    warn(kScope, "Launcher update record unreadable", last.err.text());
  }
  // With an unreadable record last.value is empty, which launcherUpdateHold takes as no earlier
  // attempt, so nothing is held back.
  LauncherUpdateHold hold =
      launcherUpdateHold(last.value, p, d_.currentVersion, unixMillisNow(), d_.timeouts.FailedLauncherUpdatePause);
  if (hold.kind == LauncherUpdateHold::Kind::None) return {};
  LogMeta meta{{"target", p.Version}, {"current", d_.currentVersion}, {"sha", p.LauncherSHA256}};
  // The running launcher is below the lowest version the channel accepts. With 1.2.0 running and a
  // MinVersion of 1.3.0 this is true, and a hold of either kind then becomes a published error,
  // since going on with the old launcher is not an option. A blank MinVersion sets no lower bound.
  const bool required = !trimSpace(p.MinVersion).empty() && CompareSemver(d_.currentVersion, p.MinVersion) < 0;
  if (required) {
    Error err = Error::WithCause("required launcher update cannot be satisfied: " + hold.why, errUpdateRequired());
    error(kScope, "Required launcher update cannot be satisfied", err, meta);
    return fail(err);
  }
  if (hold.kind == LauncherUpdateHold::Kind::DidNotTakeEffect) {
    Error err = Error::WithCause("launcher update did not take effect: " + hold.why, errLauncherUpdateHeld());
    error(kScope, "Launcher update did not take effect", err, meta);
    return fail(err);
  }
  // The player can go on with the launcher that runs: a warning in the log, not an error on the page.
  Error err = Error::WithCause("launcher update held back: " + hold.why, errLauncherUpdateHeld());
  warn(kScope, "Launcher update held back", err.text(), meta);
  // Replaces the checking status that CheckMiniUpdate left behind; without this the launch bar
  // would go on showing the launcher as busy after the refusal.
  publishIdle();
  return err;
}

Result<std::string> LauncherUpdater::downloadNewLauncher(const Paths& paths, const MiniPayload& p) {
  const std::string stagingDir = joinPath({paths.Staging, "launcher"});
  if (Error err = platform::makeDirAll(stagingDir, 0755)) {
    error(kScope, "Mkdir staging failed", err, {{"dir", stagingDir}});
    return {{}, fail(err)};
  }
  // No new launcher is accepted without a hash to check it against.
  if (trimSpace(p.LauncherSHA256).empty()) {
    return {{},
            fail(Error::WithCause("launcher manifest has no launcherSha256: refusing an unverifiable download",
                                  errManifestUnusable()))};
  }
  const std::string newFile = joinPath({stagingDir, kNewLauncherName});
  info("download", "Downloading launcher binary",
       {{"url", p.LauncherURL}, {"sha", p.LauncherSHA256}, {"path", newFile}});
  d_.setStatus(statusOf(state::kUpdatingLauncher, "Downloading launcher update..."));
  // Derived from the root context, so the download ends at its own time limit or when the
  // application quits, whichever comes first.
  auto ctx = Context::withTimeout(d_.root, d_.timeouts.LauncherDownload);
  DownloadOptions opts;
  opts.URL = p.LauncherURL;
  opts.DestPath = newFile;
  opts.ExpectedSHA256 = p.LauncherSHA256;
  opts.MaxRetries = d_.timeouts.LauncherDownloadRetries;
  // Turns each download report into a whole status record. Progress is a fraction: 25 of 100 bytes
  // gives 0.25. A total of 0 or less means the size is not known, and the test then yields 0
  // instead of dividing by it.
  opts.Emit = [this](const DownloadProgress& r) {
    Status s = statusOf(state::kUpdatingLauncher, "Downloading launcher update...");
    s.Progress = r.BytesTotal > 0 ? static_cast<double>(r.BytesDone) / static_cast<double>(r.BytesTotal) : 0;
    s.BytesDone = r.BytesDone;
    s.BytesTotal = r.BytesTotal;
    s.SpeedBps = r.SpeedBps;
    s.EtaSec = r.EtaSec;
    d_.setStatus(std::move(s));
  };
  if (Error err = d_.downloader()->DownloadFile(ctx, opts)) {
    error("download", "Launcher download failed", err, {{"url", p.LauncherURL}});
    return {{}, fail(err)};
  }
  // Looks at the file on disk once more after the download reported success, because the path
  // returned here is what the updater will put in the launcher's place.
  auto got = platform::statPath(newFile);
  if (got.err || got.value.size == 0) {
    Error err = Error::New("downloaded launcher is missing or empty: " +
                           (got.err ? got.err.text() : std::string("file is empty")));
    error("download", "Downloaded launcher invalid", err, {{"path", newFile}});
    return {{}, fail(err)};
  }
  return {newFile, {}};
}

// Settles the three paths the updater needs and refuses the hand-over while the old launcher is
// still untouched. The updater must exist in the install root, and the running program must lie
// directly in that same folder; a copy started from elsewhere, such as a downloads folder, would
// otherwise be replaced instead of the installed one.
Result<LauncherUpdater::Staged> LauncherUpdater::checkHandOver(const Paths& paths, std::string newFile) {
  const std::string updater = joinPath({paths.Root, kUpdaterName});
  if (auto u = platform::statPath(updater); u.err) {
    Error err = wrap(std::string(kUpdaterName) + " missing", u.err);
    error(kScope, "Updater missing", err, {{"path", updater}});
    return {{}, fail(err)};
  }
  auto exe = platform::executablePath();
  if (exe.err) {
    Error err = wrap("cannot resolve current launcher path", exe.err);
    error(kScope, "Resolve launcher path failed", err);
    return {{}, fail(err)};
  }
  const std::string root = cleanPath(paths.Root);
  const std::string launcherDir = cleanPath(dirName(exe.value));
  // Letter case is ignored for ASCII letters only, so C:\Games and c:\games count as the same
  // folder.
  if (toLowerAscii(root) != toLowerAscii(launcherDir)) {
    Error err = Error::New("launcher is not running from install folder: " + exe.value);
    error(kScope, "Wrong launcher location", err, {{"root", root}, {"launcherDir", launcherDir}});
    return {{}, fail(err)};
  }
  return {{std::move(newFile), updater, exe.value}, {}};
}

Error LauncherUpdater::handOver(const Paths& paths, const MiniPayload& p, const Staged& s) {
  // Written before the updater runs, so that the launcher it restarts can tell whether this file did what it
  // was published for, and the updater has an attempt to report on.
  LauncherUpdateRecord rec;
  rec.Version = p.Version;
  rec.LauncherSHA256 = trimSpace(p.LauncherSHA256);
  rec.FromVersion = d_.currentVersion;
  rec.State = attempt::kHandedOver;
  // Without a record on disk the restarted launcher could not recognise a file that did not take
  // effect and might install it again and again, so a failed write ends the attempt before the
  // updater starts.
  if (Error cause = saveLauncherUpdateRecord(paths.Data, rec)) {
    Error err = wrap("cannot record the launcher update", cause);
    error(kScope, "Update record not written", err, {{"path", joinPath({paths.Data, kLauncherUpdateRecordFile})}});
    return fail(err);
  }
  info(kScope, "Starting updater", {{"updater", s.updater}, {"from", s.newFile}, {"to", s.launcher}});
  d_.setStatus(statusOf(state::kUpdatingLauncher, "Starting updater..."));
  // The new file is the source and the running launcher's own path the target; --restart asks for
  // the launcher to be started again afterwards.
  if (Error cause =
          platform::startDetached(s.updater, {"--from", s.newFile, "--to", s.launcher, "--restart"}, paths.Root)) {
    Error err = wrap("failed to start updater", cause);
    error(kScope, "Start updater failed", err, {{"updater", s.updater}});
    // Saves the same attempt again with the reason, which launcherUpdateHold quotes when it holds
    // the file back. If this second write fails, the handed_over record remains and causes the
    // same pause, only without the reason, so the result is ignored and the start error is
    // returned.
    rec.State = attempt::kFailed;
    rec.Detail = err.text();
    (void)saveLauncherUpdateRecord(paths.Data, rec);
    return fail(err);
  }
  info(kScope, "Quitting launcher for self-update", {{"action", "shell quit"}});
  // Cancelling the root ends the work whose contexts derive from it, so no download runs on while
  // the application closes. The shell is null until a front attaches one, hence the test. Success
  // here means only that the updater was started; whether the new launcher works is learned from
  // the record after the restart.
  d_.root->cancel();
  if (Shell* sh = d_.shell()) sh->quit();
  return {};
}

}  // namespace vessa
