#include "base/text_util.h"
#include "core/app/app.h"
#include "core/install/update_lock.h"
#include "core/net/downloader.h"
#include "platform/file_system.h"
#include "platform/process_start.h"
#include "platform/self_process.h"

namespace vessa {

namespace {
constexpr char kScope[] = "mini_update";
constexpr char kUpdaterName[] = "updater.exe";
constexpr char kNewLauncherName[] = "launcher_new.exe";
}  // namespace

vessa::Error App::ApplyMiniUpdate(MiniManifest manifest) {
  auto dl = ensureDownloader();
  auto fail = [this](vessa::Error err) {
    setStatus(statusOf(state::kError, "Launcher update failed", err.text()));
    return err;
  };
  if (vessa::Error err = ensurePaths()) {
    Error(kScope, "ensurePaths failed", err, {});
    return fail(err);
  }
  const Paths paths = GetPaths();
  auto lock = AcquireUpdateLock(paths.Cache);
  if (lock.err) {
    if (is(lock.err, errUpdateInProgress())) {
      Warn(kScope, "Update already running", lock.err.text(), {});
      setStatus(
          statusOf(state::kReady, "Update already running", "Another update is already in progress. Please wait."));
      return lock.err;
    }
    Error(kScope, "AcquireUpdateLock failed", lock.err, {});
    return fail(lock.err);
  }
  // `lock` releases itself on every way out.
  const MiniPayload& p = manifest.Payload;
  Info(kScope, "Apply mini update started", {{"target", p.Version}});
  setStatus(statusOf(state::kUpdatingLauncher, "Preparing launcher update..."));

  if (vessa::Error err = ensureGameNotRunningForUpdate()) {
    Warn("process", "Update blocked by running game", err.text(), {});
    return err;
  }
  const std::string stagingDir = joinPath({paths.Staging, "launcher"});
  if (vessa::Error err = platform::makeDirAll(stagingDir, 0755)) {
    Error(kScope, "Mkdir staging failed", err, {{"dir", stagingDir}});
    return fail(err);
  }
  // No new launcher is accepted without a hash to check it against.
  if (trimSpace(p.LauncherSHA256).empty()) {
    return fail(Error::New("launcher manifest has no launcherSha256: refusing an unverifiable download"));
  }
  const std::string newFile = joinPath({stagingDir, kNewLauncherName});
  Info("download", "Downloading launcher binary",
       {{"url", p.LauncherURL}, {"sha", p.LauncherSHA256}, {"path", newFile}});
  setStatus(statusOf(state::kUpdatingLauncher, "Downloading launcher update..."));
  {
    auto ctx = Context::withTimeout(rootContext(), std::chrono::seconds(300));
    DownloadOptions opts;
    opts.URL = p.LauncherURL;
    opts.DestPath = newFile;
    opts.ExpectedSHA256 = p.LauncherSHA256;
    opts.MaxRetries = 4;
    opts.Emit = [this](const DownloadProgress& r) {
      Status s = statusOf(state::kUpdatingLauncher, "Downloading launcher update...");
      s.Progress = r.BytesTotal > 0 ? static_cast<double>(r.BytesDone) / static_cast<double>(r.BytesTotal) : 0;
      s.BytesDone = r.BytesDone;
      s.BytesTotal = r.BytesTotal;
      s.SpeedBps = r.SpeedBps;
      s.EtaSec = r.EtaSec;
      setStatus(std::move(s));
    };
    if (vessa::Error err = dl->DownloadFile(ctx, opts)) {
      Error("download", "Launcher download failed", err, {{"url", p.LauncherURL}});
      return fail(err);
    }
  }
  auto info = platform::statPath(newFile);
  if (info.err || info.value.size == 0) {
    vessa::Error err = Error::New("downloaded launcher is missing or empty: " +
                                  (info.err ? info.err.text() : std::string("file is empty")));
    Error("download", "Downloaded launcher invalid", err, {{"path", newFile}});
    return fail(err);
  }
  const std::string updater = joinPath({paths.Root, kUpdaterName});
  if (auto u = platform::statPath(updater); u.err) {
    vessa::Error err = wrap(std::string(kUpdaterName) + " missing", u.err);
    Error(kScope, "Updater missing", err, {{"path", updater}});
    return fail(err);
  }
  auto exe = platform::executablePath();
  if (exe.err) {
    vessa::Error err = wrap("cannot resolve current launcher path", exe.err);
    Error(kScope, "Resolve launcher path failed", err, {});
    return fail(err);
  }
  const std::string root = cleanPath(paths.Root);
  const std::string launcherDir = cleanPath(dirName(exe.value));
  if (toLowerAscii(root) != toLowerAscii(launcherDir)) {
    vessa::Error err = Error::New("launcher is not running from install folder: " + exe.value);
    Error(kScope, "Wrong launcher location", err, {{"root", root}, {"launcherDir", launcherDir}});
    return fail(err);
  }
  Info(kScope, "Starting updater", {{"updater", updater}, {"from", newFile}, {"to", exe.value}});
  setStatus(statusOf(state::kUpdatingLauncher, "Starting updater..."));
  if (vessa::Error cause =
          platform::startDetached(updater, {"--from", newFile, "--to", exe.value, "--restart"}, paths.Root)) {
    vessa::Error err = wrap("failed to start updater", cause);
    Error(kScope, "Start updater failed", err, {{"updater", updater}});
    return fail(err);
  }
  Info(kScope, "Quitting launcher for self-update", {{"action", "shell quit"}});
  root_->cancel();
  if (Shell* s = shell()) s->quit();
  return {};
}

}  // namespace vessa
