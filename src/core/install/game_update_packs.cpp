#include "base/clock.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/install/pack_cache.h"
#include "core/install/update_lock.h"
#include "core/install/zip_apply.h"
#include "core/net/downloader.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kGameUpdateFailed[] = "Game update failed";

// The packs one run installs: everything in repair mode; otherwise the new or changed ones, plus the
// packs for the game folder itself when the installation is damaged.
std::vector<GamePackItem> chooseWorkList(const GamePacksManifest& m, const PacksApplied& records, bool repair,
                                         const std::function<bool()>& healthy) {
  const auto& packs = m.Payload.Packs;
  if (repair) return packs;
  std::vector<GamePackItem> work;
  for (const auto& p : packs) {
    auto rec = records.find(p.Name);
    if (rec == records.end() || toLowerAscii(trimSpace(rec->second.SHA256)) != toLowerAscii(trimSpace(p.SHA256))) {
      work.push_back(p);
    }
  }
  if (!healthy()) {
    for (const auto& p : packs) {
      std::string dir = trimSpace(p.TargetDir);
      if ((dir.empty() || dir == ".") && !containsPack(work, p.Name)) work.push_back(p);
    }
    if (work.empty() && !packs.empty()) work.push_back(packs.front());
  }
  return work;
}

}  // namespace

Result<GamePacksManifest> App::FetchGamePacksManifest(std::string url) {
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) return {{}, err};
  setStatus(statusOf(state::kCheckingGameUpdate, "Checking game updates..."));
  const auto& hosts = trust().gameManifestHosts;
  if (!hosts.empty() && !isAllowedHost(url, hosts)) {
    return {{}, Error::New("game manifest host not allowed: " + url)};
  }
  // Its own 30 s, whoever asked; only quitting the launcher ends it sooner.
  auto ctx = Context::withTimeout(rootContext(), std::chrono::seconds(30));
  const std::string dest = joinPath({GetPaths().Cache, "game_manifest.json"});
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = dest;
  opts.MaxRetries = 3;
  if (vessa::Error err = dl->DownloadFile(ctx, opts)) return {{}, wrap("failed to fetch game manifest", err)};
  auto text = platform::readWholeFile(dest);
  if (text.err) return {{}, text.err};
  GamePacksManifest m;
  if (vessa::Error err = parseGamePacksManifest(text.value, m)) return {{}, wrap("invalid game manifest json", err)};
  const std::string& key = trust().gameManifestKey;
  if (key.empty()) return {{}, Error::New("game manifest public key not configured")};
  if (vessa::Error err = m.Verify(key)) return {{}, wrap("game manifest signature invalid", err)};
  if (trimSpace(m.Payload.Version).empty()) return {{}, Error::New("manifest missing payload.version")};
  if (m.Payload.Packs.empty()) return {{}, Error::New("manifest has no packs")};
  for (const auto& p : m.Payload.Packs) {
    if (trimSpace(p.Name).empty() || trimSpace(p.URL).empty() || trimSpace(p.SHA256).empty()) {
      return {{}, Error::New("invalid pack entry: " + formatPackItem(p))};
    }
  }
  return {std::move(m), {}};
}

vessa::Error App::CheckAndUpdateGamePacks(std::string url) { return checkAndUpdateGamePacksInternal(url, false); }
vessa::Error App::DownloadGamePacks(std::string url) { return checkAndUpdateGamePacksInternal(url, false); }
vessa::Error App::RepairGamePacks(std::string url) { return checkAndUpdateGamePacksInternal(url, true); }

vessa::Error App::checkAndUpdateGamePacksInternal(const std::string& url, bool repair) {
  auto manifest = FetchGamePacksManifest(url);
  if (manifest.err) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, manifest.err.text()));
    return manifest.err;
  }
  if (vessa::Error err = ApplyGamePacksUpdate(manifest.value, repair)) {
    if (is(err, errUpdateBlocked())) {
      storeGameHealth(CheckGameHealth());
      setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
    }
    return err;
  }
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  if (health.OK) {
    Status s = statusOf(state::kReady, "Game ready");
    s.GameBuild = manifest.value.Payload.Version;
    setStatus(std::move(s));
  } else {
    setStatus(statusOf(state::kReady, "Game not installed or incomplete", health.Reason));
  }
  return {};
}

vessa::Error App::ApplyGamePacksUpdate(GamePacksManifest manifest, bool repair) {
  (void)ensureDownloader();
  auto fail = [this](const vessa::Error& err, const std::string& detail) {
    setStatus(statusOf(state::kError, kGameUpdateFailed, detail));
    return err;
  };
  if (vessa::Error err = ensurePaths()) return fail(err, err.text());
  const Paths paths = GetPaths();
  auto lock = AcquireUpdateLock(paths.Cache);
  if (lock.err) return fail(lock.err, lock.err.text());
  // `lock` releases itself on every way out.
  if (vessa::Error err = platform::makeDirAll(paths.Game, 0755)) return fail(err, err.text());
  if (vessa::Error err = ensureGameNotRunningForGameUpdate()) return err;

  auto loaded = loadPacksApplied();
  PacksApplied records = loaded.err ? PacksApplied{} : std::move(loaded.value);
  const std::string& version = manifest.Payload.Version;
  auto work = chooseWorkList(manifest, records, repair, [this] { return CheckGameHealth().OK; });
  if (!repair && work.empty()) {
    (void)WriteGameVersion(version);
    Status s = statusOf(state::kReady, "Game is up to date");
    s.GameBuild = version;
    setStatus(std::move(s));
    return {};
  }

  const std::string extractRoot = joinPath({paths.Staging, "game", "extract"});
  const std::string packCache = joinPath({paths.Cache, "game_packs"});
  (void)platform::makeDirAll(extractRoot, 0755);
  (void)platform::makeDirAll(packCache, 0755);
  const std::string message = repair ? "Repair mode (full reinstall)..." : "Downloading missing packs...";
  const double n = static_cast<double>(work.size());

  for (size_t i = 0; i < work.size(); ++i) {
    const GamePackItem& p = work[i];
    std::string format = toLowerAscii(trimSpace(p.Format));
    if (format.empty()) format = "zip";
    if (format != "zip") {
      vessa::Error err = Error::New("unsupported pack format: " + format);
      return fail(err, err.text());
    }
    Status starting = statusOf(state::kDownloadingGame, message,
                               p.Name + " (" + std::to_string(i + 1) + "/" + std::to_string(work.size()) + ")");
    starting.Progress = static_cast<double>(i) / n;
    setStatus(std::move(starting));

    ProgressFn onProgress = [this, &p, &message, i, n](const DownloadProgress& r) {
      double f = r.BytesTotal > 0 ? static_cast<double>(r.BytesDone) / static_cast<double>(r.BytesTotal) : 0;
      Status s = statusOf(state::kDownloadingGame, message, p.Name);
      s.Progress = (static_cast<double>(i) + f) / n;
      s.BytesDone = r.BytesDone;
      s.BytesTotal = r.BytesTotal;
      s.SpeedBps = r.SpeedBps;
      s.EtaSec = r.EtaSec;
      setStatus(std::move(s));
    };
    auto archive = getOrDownloadPack(rootContext(), p.URL, p.SHA256, packCache, onProgress, repair);
    if (archive.err) return fail(archive.err, archive.err.text());

    const std::string extractDir = joinPath({extractRoot, safeFileName(p.Name)});
    (void)platform::removeAll(extractDir);
    if (vessa::Error err = platform::makeDirAll(extractDir, 0755)) return fail(err, err.text());

    Status extracting = statusOf(state::kExtractingGame, "Extracting packs...", p.Name);
    extracting.Progress = static_cast<double>(i + 1) / n;
    setStatus(std::move(extracting));
    if (vessa::Error err = extractZipSafe(archive.value, extractDir)) {
      return fail(err, "extract " + p.Name + ": " + err.text());
    }

    std::string dir = trimSpace(p.TargetDir);
    const std::string target = joinPath({paths.Game, normalizeRelDir(dir.empty() ? "." : dir)});
    Status applying = statusOf(state::kApplyingGame, "Applying updates...", p.Name);
    applying.Progress = static_cast<double>(i + 1) / n;
    setStatus(std::move(applying));
    if (vessa::Error err = applyDirectoryAtomic(extractDir, target)) {
      return fail(err, "apply " + p.Name + ": " + err.text());
    }

    records[p.Name] = appliedPack{trimSpace(p.SHA256), unixMillisNow()};
    (void)savePacksApplied(records);
  }

  (void)WriteGameVersion(version);
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  if (health.OK) {
    Status s = statusOf(state::kReady, "Game ready");
    s.GameBuild = version;
    setStatus(std::move(s));
    return {};
  }
  setStatus(statusOf(state::kError, "Update finished but game is still incomplete",
                     health.Reason + " (missing: " + joinStrings(health.Missing, ", ") + ")"));
  return Error::New("game still incomplete after update");
}

}  // namespace vessa
