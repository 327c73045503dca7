#include "core/install/game_installer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "base/checked_math.h"
#include "base/clock.h"
#include "base/text_util.h"
#include "core/common/failure_reason.h"
#include "core/common/state_limits.h"
#include "core/common/update_errors.h"
#include "core/install/disk_space.h"
#include "core/install/pack_cache.h"
#include "core/install/ranged_update.h"
#include "core/install/update_lock.h"
#include "core/install/zip_apply.h"
#include "core/net/downloader.h"
#include "core/net/range_fetch.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"
#include "platform/self_process.h"

namespace vessa {

namespace {

constexpr char kGameUpdateFailed[] = "Game update failed";
constexpr unsigned kDirMode = 0755;
// Progress within a pack reaches the page as often as download progress does.

// Removes the tree `dir` file by file, stopping early once `ctx` ends.
void removeTreeUntil(const ContextPtr& ctx, const std::string& dir) {
  auto entries = platform::readDirSorted(dir);
  if (entries.err) return;
  for (const auto& e : entries.value) {
    if (ctx->done()) return;
    const std::string path = joinPath({dir, e.name});
    if (e.isDir) {
      removeTreeUntil(ctx, path);
    } else {
      (void)platform::removeFile(path);
    }
  }
  if (!ctx->done()) (void)platform::removeAll(dir);  // empty by now: only the folder itself goes
}

void logRun(const InstallHost& host, LogLevel level, std::string msg, std::string detail, LogMeta meta) {
  if (host.log) host.log(std::move(level), std::move(msg), std::move(detail), std::move(meta));
}

std::string packList(const std::vector<GamePackItem>& packs) {
  std::string out;
  for (const auto& p : packs) {
    if (!out.empty()) out += ", ";
    out += p.Name + " (" + std::to_string(p.Size) + " bytes)";
  }
  return out;
}

std::string packFormat(const GamePackItem& p) {
  std::string format = toLowerAscii(trimSpace(p.Format));
  return format.empty() ? "zip" : format;
}

}  // namespace

const Error& errUpdatePaused() {
  static const Error e = Error::New("update paused");
  return e;
}

// What a run knows of its packs before the first byte moves: each pack's weight in the overall progress,
// which archives the cache holds already, and how much the run will write on the disk.
struct GameInstaller::RunPlan {
  std::vector<std::int64_t> size;  // the signed size of each pack of the work list
  std::vector<bool> cached;        // its archive is in the cache (hashed in full before it is used)
  bool weighted = false;           // every size is known: progress goes by bytes, else by packs
  std::int64_t total = 0;
  std::int64_t diskBytes = 0;  // downloads still to come and everything unpacked

  // Bytes that count as done when pack `i` starts: the packs before it and every cached one.
  std::int64_t doneAt(std::size_t i) const {
    std::int64_t done = 0;
    for (std::size_t j = 0; j < size.size(); ++j) {
      if (j < i || cached[j]) done = addSaturating(done, size[j]);
    }
    return done;
  }
};

// One pack of the work list and where it stands in the run.
struct GameInstaller::PackStep {
  const GamePackItem& pack;
  std::size_t index;
  std::size_t count;
  std::string message;  // the download message of this run's mode
  bool repair;
  const RunPlan& plan;

  // The download record of this pack with `own` of its bytes fetched: progress and bytes over the whole
  // run, weighted by the packs' sizes.
  Status downloadRecord(std::int64_t own, const DownloadProgress* r) const {
    Status s = statusOf(state::kDownloadingGame, message, pack.Name);
    if (plan.weighted) {
      // A pack counted as cached adds nothing more, should its copy fail the hash and come again.
      if (plan.cached[index]) own = 0;
      s.BytesDone = addSaturating(plan.doneAt(index), std::clamp<std::int64_t>(own, 0, plan.size[index]));
      s.BytesTotal = plan.total;
      s.Progress = static_cast<double>(s.BytesDone) / static_cast<double>(plan.total);
    } else {
      double f = r && r->BytesTotal > 0 ? static_cast<double>(r->BytesDone) / static_cast<double>(r->BytesTotal) : 0;
      s.Progress = (static_cast<double>(index) + f) / static_cast<double>(count);
      if (r) s.BytesDone = r->BytesDone, s.BytesTotal = r->BytesTotal;
    }
    return s;
  }
};

// Publishes the progress of one phase of one pack (extraction or the move into the game folder): the phase's
// own fraction and bytes, at most every Timeouts::ProgressReportInterval and always at the end. No rate or time left:
// the disk's pace says little about the rest of the run.
class GameInstaller::Progress {
 public:
  Progress(InstallHost& host, LauncherState state, std::string message, const PackStep& step,
           std::chrono::milliseconds interval)
      : host_(host), state_(std::move(state)), message_(std::move(message)), step_(step), interval_(interval) {
    Status s = record();
    s.Progress = -1;  // not known until the phase has counted its bytes
    host_.setStatus(std::move(s));
  }

  // Called by one thread at a time.
  void report(std::int64_t done, std::int64_t total, bool last = false) {
    auto now = std::chrono::steady_clock::now();
    if (!last && now - lastAt_ < interval_) return;
    Status s = record();
    s.BytesDone = done;
    s.BytesTotal = total;
    if (last) {
      s.Progress = 1;
    } else {
      s.Progress = total > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : -1;
    }
    lastAt_ = now;
    host_.setStatus(std::move(s));
  }

 private:
  Status record() const { return statusOf(state_, message_, step_.pack.Name); }

  InstallHost& host_;
  LauncherState state_;
  std::string message_;
  const PackStep& step_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point lastAt_ = std::chrono::steady_clock::now();
};

// The packs' downloads, one after the other on a thread of their own, each as soon as the one before is
// in the cache: the network works while the disk and the processor unpack and move the packs before. The
// check of the disk space before the run counted every download. Nothing is published from here: each
// pack's progress is kept until its turn comes, so that the page still sees each pack's records in their
// order (downloading, extracting, applying).
class GameInstaller::PackDownloads {
 public:
  // A pack named in `deferred` is fetched only once decide() asks for it: it may come by ranges instead.
  PackDownloads(GameInstaller& gi, std::vector<GamePackItem> packs, bool repair, std::set<std::string> deferred = {})
      : ctx_(Context::withCancel(gi.root_)), slots_(packs.size()) {
    for (std::size_t i = 0; i < packs.size(); ++i) slots_[i].deferred = deferred.count(packs[i].Name) > 0;
    thread_ = std::thread([this, &gi, packs = std::move(packs), repair] {
      for (std::size_t i = 0; i < packs.size(); ++i) {
        const GamePackItem& pack = packs[i];
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return stopping_ || !slots_[i].deferred || slots_[i].decided; });
          if (stopping_) return;
          if (slots_[i].deferred && !slots_[i].wanted) {
            slots_[i].done = true;
            cv_.notify_all();
            continue;
          }
        }
        auto onProgress = [this, i](const DownloadProgress& r) {
          std::lock_guard lock(mu_);
          slots_[i].latest = r;
          slots_[i].fresh = true;
          cv_.notify_all();
        };
        auto got = gi.getOrDownloadPack(ctx_, pack.URL, pack.SHA256, joinPath({gi.paths_.Cache, "game_packs"}),
                                        onProgress, repair, pack.Size);
        std::lock_guard lock(mu_);
        slots_[i].result = std::move(got);
        slots_[i].done = true;
        cv_.notify_all();
        // A failed download ends the run when its turn comes; the packs after it are not fetched.
        if (slots_[i].result.err) {
          for (std::size_t j = i + 1; j < slots_.size(); ++j) {
            slots_[j].result = {{}, slots_[i].result.err};
            slots_[j].done = true;
          }
          return;
        }
      }
    });
  }
  // A run that ends early stops the download under way; its partial file stays for the next run to resume.
  ~PackDownloads() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    ctx_->cancel();
    if (thread_.joinable()) thread_.join();
  }
  PackDownloads(const PackDownloads&) = delete;
  PackDownloads& operator=(const PackDownloads&) = delete;

  // Whether the deferred pack `i` is to be downloaded after all.
  void decide(std::size_t i, bool download) {
    std::lock_guard lock(mu_);
    if (i >= slots_.size()) return;
    slots_[i].decided = true;
    slots_[i].wanted = download;
    cv_.notify_all();
  }

  // Waits for the download of pack `i` to end, handing each progress report to `publish` on the caller's
  // thread.
  Result<std::string> wait(std::size_t i, const std::function<void(const DownloadProgress&)>& publish) {
    std::unique_lock lock(mu_);
    Slot& slot = slots_[i];
    for (;;) {
      cv_.wait(lock, [&slot] { return slot.done || slot.fresh; });
      if (!slot.fresh) return slot.result;
      slot.fresh = false;
      DownloadProgress r = slot.latest;
      lock.unlock();
      publish(r);
      lock.lock();
    }
  }

 private:
  struct Slot {
    DownloadProgress latest;
    bool fresh = false;
    bool done = false;
    bool deferred = false;
    bool decided = false;
    bool wanted = false;
    Result<std::string> result;
  };

  ContextPtr ctx_;
  bool stopping_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::thread thread_;  // last: it starts once everything it uses is made
};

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

GameInstaller::GameInstaller(Paths paths, std::shared_ptr<Downloader> downloader, GameManifestTrust trust,
                             ContextPtr root, InstallHost host, Timeouts timeouts)
    : paths_(std::move(paths)),
      dl_(std::move(downloader)),
      trust_(std::move(trust)),
      root_(std::move(root)),
      host_(std::move(host)),
      timeouts_(timeouts) {}

unsigned GameInstaller::extractThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// ---- the launcher's own folders ----

Error GameInstaller::replaceLinkedFolder(const std::string& dir) {
  if (!platform::isSymbolicLink(dir)) return {};
  // Following it would let whoever made the link choose where the launcher deletes and writes files.
  if (Error err = platform::removeSymbolicLink(dir)) return wrap("remove link " + dir, err);
  if (host_.warn) host_.warn("Replaced a symbolic link in the launcher's folders", dir, {{"path", dir}});
  return platform::makeDirAll(dir, kDirMode);
}

Error GameInstaller::secureGameFolder(const std::string& target) {
  std::vector<std::string> replaced;
  // The game folder itself may be a link the player chose; a link inside it would let whoever made it
  // choose where a pack's files land, so it is replaced by a real folder and never written through.
  Error err = platform::makeRealDirsBelow(paths_.Game, target, kDirMode, &replaced);
  for (const auto& dir : replaced) {
    if (host_.warn) host_.warn("Replaced a symbolic link in the game folder", dir, {{"path", dir}});
  }
  return err;
}

Error GameInstaller::secureOwnFolders() {
  const std::string staging = paths_.Staging;
  // Parents before children: a link higher up would otherwise decide where the lower ones are looked at.
  // The data folder first: the log record of a replacement goes there.
  for (const std::string& dir : {paths_.Data, paths_.Cache, joinPath({paths_.Cache, "game_packs"}), staging,
                                 joinPath({staging, "game"}), joinPath({staging, "game", "extract"})}) {
    if (Error err = replaceLinkedFolder(dir)) return err;
  }
  return {};
}

// ---- records ----

Result<PacksApplied> GameInstaller::loadRecords() const {
  bool notFound = false;
  auto text =
      platform::readWholeFile(joinPath({paths_.Data, "packs_applied.json"}), &notFound, kInstallRecordsMaxBytes);
  if (text.err) return {{}, notFound ? Error() : text.err};
  return {decodePacksApplied(text.value), {}};
}

Error GameInstaller::saveRecords(const PacksApplied& records) const {
  return platform::writeFileAtomic(joinPath({paths_.Data, "packs_applied.json"}), encodePacksApplied(records));
}

Error GameInstaller::writeGameVersion(const std::string& version) const {
  return platform::writeFileAtomic(joinPath({paths_.Data, "game_version.json"}),
                                   encodeGameVersion({version, unixMillisNow()}));
}

Result<std::string> GameInstaller::readGameVersion() const {
  bool notFound = false;
  auto text = platform::readWholeFile(joinPath({paths_.Data, "game_version.json"}), &notFound, kSmallStateFileMaxBytes);
  if (text.err) return {{}, notFound ? Error() : text.err};
  auto j = parseJson(text.value);
  if (j.err) return {{}, j.err};
  std::string version;
  if (!j.value.is_object() && !j.value.is_null()) {
    return {{}, Error::New("cannot decode " + describeJson(j.value) + " into the game version record")};
  }
  if (Error err = decodeMember(j.value, "version", version)) return {{}, err};
  return {version, {}};
}

// ---- manifest ----

Result<GamePacksManifest> GameInstaller::fetchManifest(const std::string& url) {
  host_.setStatus(statusOf(state::kCheckingGameUpdate, "Checking game updates..."));
  return fetchManifestQuietly(url, "game_manifest.json");
}

Result<GamePacksManifest> GameInstaller::fetchManifestQuietly(const std::string& url, const std::string& fileName) {
  if (!trust_.hosts.empty() && !isAllowedHost(url, trust_.hosts)) {
    return {{}, Error::WithCause("game manifest host not allowed: " + url, errHostNotAllowed())};
  }
  if (Error err = secureOwnFolders()) return {{}, err};
  // Its own 30 s, whoever asked; only quitting the launcher ends it sooner.
  auto ctx = Context::withTimeout(root_, timeouts_.GameManifestFetch);
  const std::string dest = joinPath({paths_.Cache, fileName});
  // A name of this fetch's own: fetches run outside the update lock (the quiet check beside an update, a
  // second launcher, the page's own fetch), and two downloads into one partial file end with one of them
  // finding its file renamed away. The last manifest read is then kept under the usual name.
  static std::atomic<std::uint64_t> fetches{0};
  const std::string own =
      dest + "." + std::to_string(platform::currentPid()) + "-" + std::to_string(fetches.fetch_add(1));
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = own;
  opts.MaxRetries = timeouts_.GameManifestRetries;
  opts.MaxBytes = kManifestMaxBytes;
  Error fetched = dl_->DownloadFile(ctx, opts);
  if (fetched) {
    (void)platform::removeFile(own + ".part");
    return {{}, wrap("failed to fetch game manifest", fetched)};
  }
  auto text = platform::readWholeFile(own, nullptr, kManifestMaxBytes);
  if (platform::renameReplace(own, dest)) (void)platform::removeFile(own);
  if (text.err) return {{}, text.err};
  GamePacksManifest m;
  if (Error err = parseGamePacksManifest(text.value, m)) {
    return {{}, Error::WithCause("invalid game manifest json: " + err.text(), errManifestUnusable())};
  }
  if (Error err = verifyManifest(m)) return {{}, err};
  return {std::move(m), {}};
}

Error GameInstaller::verifyManifest(const GamePacksManifest& m) const {
  if (trust_.publicKey.empty())
    return Error::WithCause("game manifest public key not configured", errManifestUnusable());
  if (Error err = m.Verify(trust_.publicKey)) return wrap("game manifest signature invalid", err);
  if (trimSpace(m.Payload.Version).empty()) {
    return Error::WithCause("manifest missing payload.version", errManifestUnusable());
  }
  if (m.Payload.Packs.empty()) return Error::WithCause("manifest has no packs", errManifestUnusable());
  for (const auto& p : m.Payload.Packs) {
    // A negative size is no size at all; it must not count as "unknown" and lift the download's cap.
    if (trimSpace(p.Name).empty() || trimSpace(p.URL).empty() || trimSpace(p.SHA256).empty() || p.Size < 0) {
      return Error::WithCause("invalid pack entry: " + formatPackItem(p), errManifestUnusable());
    }
  }
  return {};
}

Error GameInstaller::verifyHandedManifest(const GamePacksManifest& m) const {
  // A manifest handed over by a caller came from no address we could test: every address it names must pass
  // the allow-list the fetch applies to the manifest's own address.
  for (const auto& p : m.Payload.Packs) {
    if (!trust_.hosts.empty() && !isAllowedHost(trimSpace(p.URL), trust_.hosts)) {
      return Error::WithCause("game manifest host not allowed: " + p.URL, errHostNotAllowed());
    }
  }
  return verifyManifest(m);
}

Error GameInstaller::checkAndVerify(const std::string& url) {
  verify_ = true;
  return checkAndUpdate(url, true);
}

Error GameInstaller::checkAndUpdate(const std::string& url, bool repair) {
  const auto started = std::chrono::steady_clock::now();
  const LogMeta run{{"url", url}, {"mode", mode(repair)}};
  logRun(host_, "info", "Game update started", "", run);
  auto ended = [&](const Error& err) {
    LogMeta meta = run;
    meta["ms"] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (is(err, errUpdateBlocked()) || is(err, errUpdatePaused())) {
      logRun(host_, "warn", "Game update stopped", err.text(), std::move(meta));
    } else if (err) {
      logRun(host_, "error", "Game update failed", err.text(), std::move(meta));
    } else {
      logRun(host_, "info", "Game update finished", "", std::move(meta));
    }
  };
  auto manifest = fetchManifest(url);
  if (manifest.err && stopped()) {
    ended(errUpdatePaused());
    return errUpdatePaused();
  }
  if (manifest.err) {
    Status s = statusOf(state::kError, kGameUpdateFailed, manifest.err.text());
    addFailureReason(s, manifest.err);
    host_.setStatus(std::move(s));
    ended(manifest.err);
    return manifest.err;
  }
  // An update starts on each pack's staging as soon as that pack's index is read; a repair counts the bytes
  // it will read over every index first.
  loadIndexes(url, manifest.value, repair, repair);
  Error applied = apply(manifest.value, repair);
  endIndexes();  // what the run did not use (packs that came whole) is not kept after it
  if (Error err = applied) {
    // The run may have replaced files before it stopped: whether the game can start is judged afresh.
    host_.storeHealth(health_ ? *health_ : host_.checkHealth());
    if (is(err, errUpdateBlocked())) {
      Status s = statusOf(state::kReady, "Update cancelled", "Game is still running.");
      addFailureReason(s, err);
      host_.setStatus(std::move(s));
    }
    ended(err);
    return err;
  }
  ended({});
  // The run's last look at the game folder is still true: nothing was written after it.
  GameHealthStatus health = health_ ? *health_ : host_.checkHealth();
  host_.storeHealth(health);
  if (health.OK && verify_ && checked_.complete) {
    host_.setStatus(verifiedStatus(manifest.value.Payload.Version));
  } else if (health.OK) {
    Status s = statusOf(state::kReady, "Game ready");
    s.GameBuild = manifest.value.Payload.Version;
    host_.setStatus(std::move(s));
  } else {
    host_.setStatus(statusOf(state::kReady, "Game not installed or incomplete", health.Reason));
  }
  return {};
}

// ---- apply ----

Error GameInstaller::fail(const Error& err, const std::string& detail) {
  // Whatever broke off once the run was stopped is the pause, not a failure; the caller tells the page.
  if (stopped()) return errUpdatePaused();
  Status s = statusOf(state::kError, kGameUpdateFailed, detail);
  addFailureReason(s, err);
  host_.setStatus(std::move(s));
  return err;
}

Error GameInstaller::refuseRollback(const std::string& version) {
  auto installed = readGameVersion();
  // An unreadable version record gives nothing to order against; the signature check still holds.
  if (installed.err || trimSpace(installed.value).empty()) return {};
  if (CompareVersions(trimSpace(version), trimSpace(installed.value)) >= 0) return {};
  // A validly signed but older manifest, replayed, would put old (perhaps vulnerable) files back.
  return Error::WithCause("game manifest version " + trimSpace(version) + " is older than the installed version " +
                              trimSpace(installed.value),
                          errGameRollback());
}

Error GameInstaller::upToDate(const GamePacksManifest& manifest) {
  const std::string& version = manifest.Payload.Version;
  logRun(host_, "info", "Game is up to date", "", {{"version", version}});
  (void)writeGameVersion(version);
  removeLeftovers(manifest);
  freeRetired();
  Status s = statusOf(state::kReady, "Game is up to date");
  s.GameBuild = version;
  host_.setStatus(std::move(s));
  return {};
}

Error GameInstaller::apply(const GamePacksManifest& manifest, bool repair) {
  if (Error err = secureOwnFolders()) return fail(err, err.text());
  auto lock = AcquireUpdateLock(paths_.Cache);
  if (lock.err) return fail(lock.err, lock.err.text());
  // `lock` releases itself on every way out.
  if (Error err = platform::makeDirAll(paths_.Game, kDirMode)) return fail(err, err.text());
  const std::string& version = manifest.Payload.Version;
  if (Error err = refuseRollback(version)) return fail(err, err.text());
  if (Error err = host_.ensureGameNotRunning()) return err;
  if (stopped()) return errUpdatePaused();

  auto loaded = loadRecords();
  PacksApplied records = loaded.err ? PacksApplied{} : std::move(loaded.value);
  auto work = chooseWorkList(manifest, records, repair, [this] {
    health_ = host_.checkHealth();
    return health_->OK;
  });
  if (!repair && work.empty()) return upToDate(manifest);

  // Refused before anything is written, rather than with a full disk half-way through.
  const RunPlan plan = planRun(work, repair);
  if (auto space = checkDiskSpace(paths_.Root, plan.diskBytes); space.err) {
    return refuseForSpace(space.err, space.shortfall());
  }
  (void)platform::makeDirAll(joinPath({paths_.Staging, "game", "extract"}), kDirMode);
  (void)platform::makeDirAll(joinPath({paths_.Cache, "game_packs"}), kDirMode);
  const std::string message = verify_  ? "Downloading damaged files..."
                              : repair ? "Repair mode (full reinstall)..."
                                       : "Downloading missing packs...";
  startChecking(work, repair);
  freeRetired();  // what an earlier run that ended early left there
  logRun(
      host_, "info", "Installing game packs", "",
      {{"version", version}, {"packs", packList(work)}, {"bytes", std::to_string(plan.total)}, {"mode", mode(repair)}});
  health_.reset();  // the packs change the game folder
  // Packs of another format end the run when their turn comes: none is fetched from the first of them on.
  std::vector<GamePackItem> fetched;
  for (const auto& p : work) {
    if (packFormat(p) != "zip") break;
    fetched.push_back(p);
  }
  // Where the pack's index is known, an update fetches by ranges what changed and a repair what is damaged:
  // those packs are downloaded whole only if the ranges give way. Their staging folders are made ready before
  // any of them is staged: each marker written there is flushed to the disk, and a flush waits for every
  // file staged before it, which would hold up the staging of the packs after it.
  std::set<std::string> deferred;
  for (std::size_t i = 0; i < fetched.size(); ++i) {
    if (!indexListed(fetched[i].Name) || !byRanges(PackStep{work[i], i, work.size(), message, repair, plan}, records))
      continue;
    if (Error err = prepareRangedStaging(fetched[i], extractDir(fetched[i]))) return err;
    deferred.insert(fetched[i].Name);
  }
  const std::size_t zipPacks = fetched.size();
  PackDownloads downloads(*this, std::move(fetched), repair, std::move(deferred));
  std::vector<std::optional<std::int64_t>> staged(work.size());
  Error staging;
  {
    // The large files staged by ranges are flushed while the next ones are staged.
    FilesFlushedBehind flushBehind;
    stagedFlush_ = &flushBehind;
    for (std::size_t i = 0; i < zipPacks && !staging; ++i) {
      auto got = stageByRangesFirst(PackStep{work[i], i, work.size(), message, repair, plan}, downloads, records);
      staging = got.err;
      staged[i] = got.value;
    }
    stagedFlush_ = nullptr;
  }
  // What the ranges brought is in the staged files now: out of the way at once, and freed with the replaced
  // files once the game is ready (deleting it during the pass would wait for the flushes under way).
  for (std::size_t i = 0; i < zipPacks; ++i) {
    const std::string ranges = fetchedRangesDir(extractDir(work[i]));
    if (platform::statPath(ranges).err) continue;
    if (staging || !retire(ranges)) (void)platform::removeAll(ranges);
  }
  // The records of the staging, held until now for the same reason.
  for (auto& [msg, meta] : stagingNotes_) logRun(host_, "info", msg, "", std::move(meta));
  stagingNotes_.clear();
  if (staging) return staging;
  takeIndexes();  // for the packs that come whole, to be kept once they are installed
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (stopped()) return errUpdatePaused();
    PackStep step{work[i], i, work.size(), message, repair, plan};
    if (Error err = installPack(step, downloads, records, staged[i])) return err;
  }
  removeLeftovers(manifest);
  return finish(version);
}

Result<std::optional<std::int64_t>> GameInstaller::stageByRangesFirst(const PackStep& step, PackDownloads& downloads,
                                                                      const PacksApplied& records) {
  const GamePackItem& p = step.pack;
  if (!indexListed(p.Name) || !byRanges(step, records)) return {std::nullopt, {}};
  if (stopped()) return {{}, errUpdatePaused()};
  const VerifiedIndex* index = indexOf(p.Name);  // waits for it while it is still coming
  if (!index) {
    downloads.decide(step.index, true);
    return {std::nullopt, {}};
  }
  std::int64_t bytes = 0;
  auto ranged = stageByRanges(step, *index, records, extractDir(p), bytes);
  // The downloads go on to the packs after this one only once it is decided either way.
  downloads.decide(step.index, !ranged.err && !ranged.value);
  if (ranged.err) return {{}, ranged.err};
  if (!ranged.value) return {std::nullopt, {}};
  return {bytes, {}};
}

std::string GameInstaller::extractDir(const GamePackItem& p) const {
  return joinPath({paths_.Staging, "game", "extract", safeFileName(p.Name)});
}

Error GameInstaller::installPack(const PackStep& step, PackDownloads& downloads, PacksApplied& records,
                                 std::optional<std::int64_t> stagedBytes) {
  const GamePackItem& p = step.pack;
  if (std::string format = packFormat(p); format != "zip") {
    Error err = Error::WithCause("unsupported pack format: " + format, errManifestUnusable());
    return fail(err, err.text());
  }
  const std::string dir = extractDir(p);
  const auto index = indexes_.find(p.Name);
  const bool staged = stagedBytes.has_value();
  std::int64_t bytes = stagedBytes.value_or(0);
  if (!staged) {
    downloads.decide(step.index, true);
    (void)platform::removeFile(dir + ".pack");  // what the whole pack stages is no ranged run's to keep
    auto archive = fetchPack(step, downloads);
    if (archive.err) return fail(archive.err, archive.err.text());
    if (Error err = extractPack(step, archive.value, dir, bytes)) return err;
  }
  if (Error err = movePack(step, dir, bytes)) return err;

  // Only now is every file of the pack in place; a record written earlier could outlive a crash.
  records[p.Name] = appliedPack{trimSpace(p.SHA256), unixMillisNow()};
  (void)saveRecords(records);
  // The index of what is now installed, for the next update to know each file's hash without reading it.
  if (index != indexes_.end()) {
    if (Error err = saveInstalledIndex(paths_, index->second); err && host_.warn) {
      host_.warn("Could not keep the file index of a pack", err.text(), {{"pack", p.Name}});
    }
  }
  logRun(host_, "info", "Game pack installed", "",
         {{"pack", p.Name},
          {"sha256", trimSpace(p.SHA256)},
          {"size", std::to_string(p.Size)},
          {"unpackedBytes", std::to_string(bytes)},
          {"step", std::to_string(step.index + 1) + "/" + std::to_string(step.count)},
          {"by", staged ? "ranges" : "whole pack"}});
  retire(dir);
  return {};
}

bool GameInstaller::byRanges(const PackStep& step, const PacksApplied& records) const {
  const GamePackItem& p = step.pack;
  // A repair reads every installed file against the index and fetches only what differs (the whole pack
  // when most of it does); a small pack costs little more whole than its ranges' round trips, so a repair
  // fetches it whole, and only a verify, which names every damaged file, reads it too.
  if (step.repair) return verify_ || p.Size >= kRangedMinPackSize;
  // Otherwise only an update of an installed pack: a fresh install needs every byte anyway, and a damaged
  // installation of the recorded pack is mended from the cached archive.
  auto rec = records.find(p.Name);
  if (rec == records.end() || toLowerAscii(trimSpace(rec->second.SHA256)) == toLowerAscii(trimSpace(p.SHA256))) {
    return false;
  }
  return p.Size >= kRangedMinPackSize && !step.plan.cached[step.index];
}

void GameInstaller::loadIndexes(const std::string& url, const GamePacksManifest& manifest, bool repair, bool wait) {
  endIndexes();
  indexes_.clear();
  if (!dl_ || trust_.publicKey.empty()) return;
  // An update needs the indexes of the changed packs only; a repair reads every pack against its index.
  auto loaded = loadRecords();
  const PacksApplied records = loaded.err ? PacksApplied{} : std::move(loaded.value);
  auto changed = [&](const GamePackItem& p) {
    auto rec = records.find(p.Name);
    return rec == records.end() || toLowerAscii(trimSpace(rec->second.SHA256)) != toLowerAscii(trimSpace(p.SHA256));
  };
  auto ctx = Context::withTimeout(root_, timeouts_.GameManifestFetch);
  auto got = fetchPackIndexes(dl_->client(), ctx, url, manifest, trust_.publicKey, trust_.hosts,
                              repair ? std::function<bool(const GamePackItem&)>{} : changed);
  if (got.err) {
    if (host_.warn) host_.warn("File indexes not used: whole packs are fetched", got.err.text(), {{"url", url}});
    return;
  }
  comingIndexes_ = std::move(got.value.packs);
  indexesRead_ = std::move(got.value.done);
  // An update also compares with the kept indexes of the installed packs it replaces: they are read from the
  // disk, one after another in the manifest's order, while the new ones come over the network.
  std::vector<std::pair<std::string, std::string>> kept;  // pack name, installed pack's SHA-256
  if (!repair) {
    for (const auto& p : manifest.Payload.Packs) {
      auto rec = records.find(p.Name);
      if (rec != records.end() && comingIndexes_.count(p.Name) && p.Size >= kRangedMinPackSize)
        kept.emplace_back(p.Name, rec->second.SHA256);
    }
  }
  if (!kept.empty()) {
    std::vector<std::promise<Result<FileIndex>>> read(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) comingKept_.emplace(kept[i].first, read[i].get_future());
    keptRead_ = std::async(std::launch::async, [paths = paths_, kept, read = std::move(read)]() mutable {
      for (std::size_t i = 0; i < kept.size(); ++i) read[i].set_value(loadInstalledIndex(paths, kept[i].second));
    });
  }
  if (wait) takeIndexes();
}

const VerifiedIndex* GameInstaller::indexOf(const std::string& pack) {
  if (auto coming = comingIndexes_.find(pack); coming != comingIndexes_.end()) {
    auto got = coming->second.get();
    if (!got.err) {
      indexes_.emplace(pack, std::move(got.value));
    } else if (host_.warn) {
      host_.warn("File index not used: the whole pack is fetched", got.err.text(), {{"pack", pack}});
    }
    comingIndexes_.erase(coming);
  }
  auto index = indexes_.find(pack);
  return index == indexes_.end() ? nullptr : &index->second;
}

std::optional<FileIndex> GameInstaller::keptIndexOf(const std::string& pack) {
  std::optional<FileIndex> out;
  if (auto coming = comingKept_.find(pack); coming != comingKept_.end()) {
    auto got = coming->second.get();
    comingKept_.erase(coming);
    if (!got.err) out = std::move(got.value);
  } else if (auto kept = installedIndexes_.find(pack); kept != installedIndexes_.end()) {
    out = std::move(kept->second);
    installedIndexes_.erase(kept);
  }
  return out;
}

void GameInstaller::takeIndexes() {
  while (!comingIndexes_.empty()) {
    const std::string pack = comingIndexes_.begin()->first;  // a copy: indexOf erases the key
    (void)indexOf(pack);
  }
  while (!comingKept_.empty()) {
    auto coming = comingKept_.begin();
    auto got = coming->second.get();
    if (!got.err && indexes_.count(coming->first)) installedIndexes_.emplace(coming->first, std::move(got.value));
    comingKept_.erase(coming);
  }
}

void GameInstaller::endIndexes() {
  // Whatever is still coming is waited for, never left running: it uses the client and the run's context.
  // The two threads settle every future they were given before they end.
  if (indexesRead_.valid()) indexesRead_.wait();
  if (keptRead_.valid()) keptRead_.wait();
  comingIndexes_.clear();
  comingKept_.clear();
  indexesRead_ = {};
  keptRead_ = {};
  installedIndexes_.clear();
}

std::map<std::string, std::int64_t> GameInstaller::rangedDownloadBytes(const std::string& manifestUrl,
                                                                       const GamePacksManifest& manifest,
                                                                       const PacksApplied& records) {
  // The packs an update would fetch by ranges: installed under another hash, large enough, their installed
  // index kept. Without any, nothing is fetched: an up-to-date game's check costs no request more.
  bool anyKept = false;
  for (const auto& p : manifest.Payload.Packs) {
    auto rec = records.find(p.Name);
    if (rec == records.end() || p.Size < kRangedMinPackSize) continue;
    if (toLowerAscii(trimSpace(rec->second.SHA256)) == toLowerAscii(trimSpace(p.SHA256))) continue;
    if (auto sha = normalizeSHA256Hex(rec->second.SHA256); !sha.err) {
      anyKept = anyKept || !platform::statPath(installedIndexPath(paths_, sha.value)).err;
    }
  }
  std::map<std::string, std::int64_t> out;
  if (!anyKept) return out;
  loadIndexes(manifestUrl, manifest, false, true);
  for (const auto& p : manifest.Payload.Packs) {
    auto index = indexes_.find(p.Name);
    auto old = installedIndexes_.find(p.Name);
    if (index == indexes_.end() || old == installedIndexes_.end()) continue;
    const std::int64_t bytes = addSaturating(estimateRangedFetch(index->second.Index, old->second),
                                             static_cast<std::int64_t>(index->second.Text.size()));
    if (static_cast<double>(bytes) <= kRangedWholePackShare * static_cast<double>(p.Size)) out[p.Name] = bytes;
  }
  endIndexes();
  return out;
}

Error GameInstaller::prepareRangedStaging(const GamePackItem& p, const std::string& dir) {
  if (Error err = secureGameFolder(packTarget(p))) return fail(err, "apply " + p.Name + ": " + err.text());
  // Files staged by an earlier run are kept only when they were staged for this very pack.
  const std::string marker = dir + ".pack";
  const std::string sha = toLowerAscii(trimSpace(p.SHA256));
  auto was = platform::readWholeFile(marker, nullptr, 256);
  if (was.err || trimSpace(was.value) != sha) {
    (void)platform::removeAll(dir);
    if (Error err = platform::writeFileAtomic(marker, sha)) return fail(err, err.text());
  }
  return {};
}

Result<RangedPlan> GameInstaller::planByRanges(const PackStep& step, RangedInputs& in) {
  const GamePackItem& p = step.pack;
  // Said only when installed files are read: with the installed pack's index nothing is.
  auto lastRead = std::chrono::steady_clock::now() - timeouts_.ProgressReportInterval;
  in.onHashed = [&](std::int64_t done, std::int64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastRead < timeouts_.ProgressReportInterval && done < total) return;
    lastRead = now;
    host_.setStatus(readingRecord(p.Name, done, total));
  };
  auto plan = planRangedUpdate(in);
  in.onHashed = nullptr;
  if (plan.err && is(plan.err, errContextCanceled())) return {{}, errUpdatePaused()};
  if (plan.err) return {{}, fail(plan.err, "check " + p.Name + ": " + plan.err.text())};
  if (step.repair) noteChecked(p, *in.next, plan.value);
  return plan;
}

Error GameInstaller::fetchByRanges(const PackStep& step, const RangedInputs& in, const RangedPlan& plan) {
  const GamePackItem& p = step.pack;
  if (plan.fetchBytes > 0) {
    Status starting = statusOf(state::kDownloadingGame, step.message, p.Name);
    starting.BytesTotal = plan.fetchBytes;
    host_.setStatus(starting);
  }
  auto lastAt = std::chrono::steady_clock::now();
  auto onFetched = [&](std::int64_t done) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastAt < timeouts_.ProgressReportInterval) return;
    lastAt = now;
    Status s = statusOf(state::kDownloadingGame, step.message, p.Name);
    s.BytesDone = done;
    s.BytesTotal = plan.fetchBytes;
    s.Progress = plan.fetchBytes > 0 ? static_cast<double>(done) / static_cast<double>(plan.fetchBytes) : 1;
    host_.setStatus(std::move(s));
  };
  auto ctx = Context::withTimeout(root_, timeouts_.PackDownload);
  return fetchRangedUpdate(dl_->client(), ctx, trimSpace(p.URL), in, plan, onFetched);
}

Result<bool> GameInstaller::stageByRanges(const PackStep& step, const VerifiedIndex& index, const PacksApplied& records,
                                          const std::string& dir, std::int64_t& bytes) {
  const GamePackItem& p = step.pack;
  // A repair reads every installed file; an update trusts the kept index of the installed pack.
  std::optional<FileIndex> installed;
  if (!step.repair) {
    if (auto rec = records.find(p.Name); rec != records.end()) {
      // Read while the new indexes were fetched, if it is the installed pack's; else read now.
      auto early = keptIndexOf(p.Name);
      if (early && early->PackSHA256 == toLowerAscii(trimSpace(rec->second.SHA256))) {
        installed = std::move(early);
      } else if (auto kept = loadInstalledIndex(paths_, rec->second.SHA256); !kept.err) {
        installed = std::move(kept.value);
      }
    }
  }
  RangedInputs in;
  in.next = &index.Index;
  in.installed = installed ? &*installed : nullptr;
  in.target = packTarget(p);
  in.staging = dir;
  in.stop = [this] { return stopped(); };
  in.threads = extractThreads();
  in.flushBehind = stagedFlush_;
  auto plan = planByRanges(step, in);
  if (plan.err) return {false, plan.err};
  if (static_cast<double>(plan.value.fetchBytes) > kRangedWholePackShare * static_cast<double>(p.Size)) {
    stagingNotes_.push_back(
        {"Whole pack fetched: most of it changed",
         {{"pack", p.Name}, {"bytes", std::to_string(plan.value.fetchBytes)}, {"size", std::to_string(p.Size)}}});
    return {false, {}};
  }
  Error err = fetchByRanges(step, in, plan.value);
  if (is(err, errRangesNotServed())) {
    stagingNotes_.push_back({"Whole pack fetched: the server serves no ranges", {{"pack", p.Name}}});
    return {false, {}};
  }
  if (err && stopped()) return {false, errUpdatePaused()};
  if (err) return {false, fail(err, "update " + p.Name + ": " + err.text())};
  stagingNotes_.push_back({"Game pack staged by ranges",
                           {{"pack", p.Name},
                            {"files", std::to_string(plan.value.items.size())},
                            {"kept", std::to_string(plan.value.kept)},
                            {"fetchedBytes", std::to_string(plan.value.fetchBytes)},
                            {"hashedBytes", std::to_string(plan.value.hashedBytes)}}});
  bytes = plan.value.stagedBytes;
  return {true, {}};
}

namespace {

// The unpacked bytes of an index's files.
std::int64_t filesBytes(const FileIndex& index) {
  std::int64_t n = 0;
  for (const auto& e : index.Entries) {
    if (!e.isDir()) n = addSaturating(n, e.Size);
  }
  return n;
}

// The most damaged files a verify's closing record names; the event log names them all.
constexpr std::size_t kDamagedListed = 100;

}  // namespace

void GameInstaller::startChecking(const std::vector<GamePackItem>& work, bool repair) {
  checked_ = {};
  checked_.started = std::chrono::steady_clock::now();
  if (!repair) return;
  for (const auto& p : work) {
    auto index = indexes_.find(p.Name);
    if (index == indexes_.end()) {
      checked_.complete = false;
      continue;
    }
    checked_.readTotal = addSaturating(checked_.readTotal, filesBytes(index->second.Index));
  }
}

Status GameInstaller::readingRecord(const std::string& pack, std::int64_t done, std::int64_t total) const {
  Status s = statusOf(state::kVerifyingGame, verify_ ? "Verifying game files..." : "Checking installed files...", pack);
  // A repair counts over every pack it reads; an update reads one pack's files only when it has no index.
  const bool runWide = checked_.readTotal > 0;
  s.BytesDone = runWide ? std::min(addSaturating(checked_.readBase, done), checked_.readTotal) : done;
  s.BytesTotal = runWide ? checked_.readTotal : total;
  s.Progress = s.BytesTotal > 0 ? static_cast<double>(s.BytesDone) / static_cast<double>(s.BytesTotal) : -1;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - checked_.started)
          .count();
  if (ms > 0 && s.BytesDone > 0) {
    s.SpeedBps = static_cast<std::int64_t>(static_cast<double>(s.BytesDone) * 1000.0 / static_cast<double>(ms));
    if (s.SpeedBps > 0 && s.BytesTotal > s.BytesDone) s.EtaSec = (s.BytesTotal - s.BytesDone) / s.SpeedBps;
  }
  return s;
}

void GameInstaller::noteChecked(const GamePackItem& pack, const FileIndex& index, const RangedPlan& plan) {
  checked_.readBase = addSaturating(checked_.readBase, filesBytes(index));
  const std::string dir = normalizeRelDir(trimSpace(pack.TargetDir).empty() ? "." : trimSpace(pack.TargetDir));
  std::vector<std::string> damaged;
  for (const auto& e : index.Entries) {
    if (!e.isDir()) ++checked_.files;
  }
  for (const auto& item : plan.items) {
    const std::string& path = index.Entries[item.entry].Path;
    damaged.push_back(dir == "." || dir.empty() ? path : dir + "/" + path);
  }
  if (damaged.empty()) return;
  logRun(host_, "warn", "Damaged or missing game files", "",
         {{"pack", pack.Name}, {"count", std::to_string(damaged.size())}, {"files", joinStrings(damaged, ", ")}});
  checked_.damaged.insert(checked_.damaged.end(), damaged.begin(), damaged.end());
}

Status GameInstaller::verifiedStatus(const std::string& version) const {
  const std::size_t n = checked_.damaged.size();
  std::string message = n == 0   ? "Game files verified: all " + std::to_string(checked_.files) + " files are intact"
                        : n == 1 ? std::string("Game files verified: 1 damaged or missing file repaired")
                                 : "Game files verified: " + std::to_string(n) + " damaged or missing files repaired";
  std::vector<std::string> listed(checked_.damaged.begin(),
                                  checked_.damaged.begin() + static_cast<std::ptrdiff_t>(std::min(n, kDamagedListed)));
  if (n > kDamagedListed) listed.push_back("... and " + std::to_string(n - kDamagedListed) + " more");
  Status s = statusOf(state::kReady, std::move(message), joinStrings(listed, "\n"));
  s.GameBuild = version;
  return s;
}

bool GameInstaller::retire(const std::string& dir) {
  // What the move left in staging (the replaced old files) goes out of the way at once, so that the next
  // extraction of this pack need not wait for it to be deleted.
  const std::string trash = joinPath({paths_.Staging, "game", "trash"});
  if (platform::makeDirAll(trash, kDirMode)) return false;
  std::string name = baseName(dir) + "-" + std::to_string(unixMillisNow()) + "-" + std::to_string(retired_++);
  return !platform::renameReplace(dir, joinPath({trash, name}));
}

void GameInstaller::freeRetired() {
  const std::string trash = joinPath({paths_.Staging, "game", "trash"});
  if (platform::statPath(trash).err) return;
  // Freeing the old files' blocks takes a while on some file systems; the game is complete without it. A
  // launcher that quits meanwhile stops here; the next run frees the rest.
  auto task = [trash, ctx = root_] { removeTreeUntil(ctx, trash); };
  if (host_.runLater) {
    host_.runLater(task);
  } else {
    task();
  }
}

Result<std::string> GameInstaller::fetchPack(const PackStep& step, PackDownloads& downloads) {
  const GamePackItem& p = step.pack;
  Status starting = statusOf(state::kDownloadingGame, step.message,
                             p.Name + " (" + std::to_string(step.index + 1) + "/" + std::to_string(step.count) + ")");
  Status first = step.downloadRecord(0, nullptr);
  starting.Progress = first.Progress;
  starting.BytesDone = first.BytesDone;
  starting.BytesTotal = first.BytesTotal;
  host_.setStatus(std::move(starting));
  auto onProgress = [this, &step](const DownloadProgress& r) {
    Status s = step.downloadRecord(r.BytesDone, &r);
    if (r.Waiting) {
      s.Message = "Waiting for the server\u2026";
      s.Waiting = true;
      s.RetryInSec = r.RetryInSec;
    } else {
      s.SpeedBps = r.SpeedBps;
      // The time left is the whole run's at the current rate, not this pack's.
      if (s.SpeedBps > 0 && s.BytesTotal > s.BytesDone) s.EtaSec = (s.BytesTotal - s.BytesDone) / s.SpeedBps;
    }
    host_.setStatus(std::move(s));
  };
  return downloads.wait(step.index, onProgress);
}

std::string GameInstaller::packTarget(const GamePackItem& pack) const {
  std::string rel = trimSpace(pack.TargetDir);
  return joinPath({paths_.Game, normalizeRelDir(rel.empty() ? "." : rel)});
}

Error GameInstaller::extractPack(const PackStep& step, const std::string& archive, const std::string& dir,
                                 std::int64_t& bytes) {
  const std::string& name = step.pack.Name;
  // removeAll takes a link away without following it, so this folder is always the launcher's own.
  (void)platform::removeAll(dir);
  if (Error err = platform::makeDirAll(dir, kDirMode)) return fail(err, "extract " + name + ": " + err.text());
  Progress progress(host_, state::kExtractingGame, "Extracting packs...", step, timeouts_.ProgressReportInterval);
  ExtractOptions opts;
  // The archive's own directory tells exactly what unpacking it takes; the check before the run could
  // only estimate archives it had not seen.
  DiskSpaceCheck space;
  opts.beforeWriting = [&](std::int64_t unpacked) {
    space = checkDiskSpace(paths_.Staging, unpacked);
    return space.err;
  };
  opts.freshDest = true;
  opts.threads = extractThreads();
  opts.stop = [this] { return stopped(); };
  // A file the game folder already holds byte for byte is not written again: a repair of an intact game, or
  // an update that leaves most of a pack as it was, reads those files instead of replacing them.
  if (Error err = secureGameFolder(packTarget(step.pack))) return fail(err, "extract " + name + ": " + err.text());
  opts.unchangedIn = packTarget(step.pack);
  opts.onProgress = [&](std::int64_t done, std::int64_t total) {
    bytes = total;
    progress.report(done, total);
  };
  if (Error err = extractZipSafe(archive, dir, opts)) {
    if (space.err) return refuseForSpace(space.err, space.shortfall());
    return fail(err, "extract " + name + ": " + err.text());
  }
  progress.report(bytes, bytes, true);
  return {};
}

Error GameInstaller::movePack(const PackStep& step, const std::string& dir, std::int64_t bytes) {
  const GamePackItem& p = step.pack;
  const std::string target = packTarget(p);
  Progress progress(host_, state::kApplyingGame, "Applying updates...", step, timeouts_.ProgressReportInterval);
  auto onProgress = [&](std::int64_t done, std::int64_t total) { progress.report(done, total); };
  if (Error err = secureGameFolder(target)) return fail(err, "apply " + p.Name + ": " + err.text());
  if (Error err = moveDirectoryInto(dir, target, bytes, onProgress, extractThreads(), [this] { return stopped(); })) {
    return fail(err, "apply " + p.Name + ": " + err.text());
  }
  progress.report(bytes, bytes, true);
  return {};
}

Error GameInstaller::finish(const std::string& version) {
  freeRetired();
  (void)writeGameVersion(version);
  GameHealthStatus health = host_.checkHealth();
  health_ = health;
  host_.storeHealth(health);
  if (health.OK) {
    Status s = statusOf(state::kReady, "Game ready");
    s.GameBuild = version;
    host_.setStatus(std::move(s));
    return {};
  }
  host_.setStatus(statusOf(state::kError, "Update finished but game is still incomplete",
                           health.Reason + " (missing: " + joinStrings(health.Missing, ", ") + ")"));
  return Error::WithCause("game still incomplete after update", errGameIncomplete());
}

// ---- run plan, disk space and clean-up ----

GameInstaller::RunPlan GameInstaller::planRun(const std::vector<GamePackItem>& work, bool repair) const {
  RunPlan plan;
  plan.weighted = !work.empty();
  const std::string cache = joinPath({paths_.Cache, "game_packs"});
  for (const auto& p : work) {
    const std::int64_t size = std::max<std::int64_t>(p.Size, 0);
    if (size == 0) plan.weighted = false;
    bool cached = false;
    // Until the archive is here, its own size is the best guess at what it unpacks to: never more than the
    // truth for a ZIP archive, so no run is refused for a guess.
    std::int64_t unpacked = size;
    if (auto hash = normalizeSHA256Hex(p.SHA256); !hash.err) {
      const std::string archive = joinPath({cache, hash.value + ".zip"});
      auto info = platform::statPath(archive);
      cached =
          !repair && !info.err && info.value.isRegular && info.value.size > 0 && (size == 0 || info.value.size == size);
      if (cached) {
        if (auto u = unpackedSize(archive); !u.err) unpacked = u.value;
      } else {
        plan.diskBytes = addSaturating(plan.diskBytes, bytesLeftToDownload(archive, size));
      }
    }
    // The signed sizes are the publisher's word: two of 2^62 bytes must add up to "too much", not wrap.
    plan.diskBytes = addSaturating(plan.diskBytes, unpacked);
    plan.size.push_back(size);
    plan.cached.push_back(cached);
    plan.total = addSaturating(plan.total, size);
  }
  return plan;
}

Error GameInstaller::refuseForSpace(const Error& err, std::int64_t shortfall) {
  Status s = statusOf(state::kError, kGameUpdateFailed, err.text());
  s.Reason = "There is not enough free disk space";
  s.NextStep = "Free " + humanBytes(shortfall) + " of disk space and retry";
  host_.setStatus(std::move(s));
  return err;
}

void GameInstaller::removeLeftovers(const GamePacksManifest& manifest) {
  // Archives of packs the manifest no longer names would never be used again, nor would partial downloads
  // of them; the current archives stay for repairs and for a damaged installation to be mended offline.
  std::set<std::string> keep;
  std::set<std::string> keepIndexes;
  for (const auto& p : manifest.Payload.Packs) {
    if (auto hash = normalizeSHA256Hex(p.SHA256); !hash.err) {
      keep.insert(hash.value + ".zip");
      keepIndexes.insert(hash.value);
    }
  }
  removeInstalledIndexesExcept(paths_, keepIndexes);
  const std::string cache = joinPath({paths_.Cache, "game_packs"});
  if (auto entries = platform::readDirSorted(cache); !entries.err) {
    for (const auto& e : entries.value) {
      if (keep.count(e.name)) continue;
      // Freed with the retired folders once the game is ready: deleting large archives takes a while.
      const std::string path = joinPath({cache, e.name});
      if (!retire(path)) (void)platform::removeAll(path);
    }
  }
  // Every pack of this run was moved in and its folder retired, so what is left in staging comes from runs
  // that ended early. The trash is being freed already; the launcher's own staging is not the game's.
  const std::string staging = joinPath({paths_.Staging, "game"});
  const std::string extract = joinPath({staging, "extract"});
  if (auto entries = platform::readDirSorted(extract); !entries.err) {
    for (const auto& e : entries.value) (void)platform::removeAll(joinPath({extract, e.name}));
  }
  if (auto entries = platform::readDirSorted(staging); !entries.err) {
    for (const auto& e : entries.value) {
      if (e.name != "extract" && e.name != "trash") (void)platform::removeAll(joinPath({staging, e.name}));
    }
  }
}

// ---- pack cache ----

Result<std::string> GameInstaller::getOrDownloadPack(const ContextPtr& ctx, const std::string& url,
                                                     const std::string& hash, const std::string& folder,
                                                     const std::function<void(const DownloadProgress&)>& onProgress,
                                                     bool repair, std::int64_t size) {
  if (!dl_) return {{}, Error::New("downloader not ready")};
  auto normalized = normalizeSHA256Hex(hash);
  if (normalized.err) return {{}, normalized.err};
  if (Error err = platform::makeDirAll(folder, kDirMode)) return {{}, err};
  const std::string archive = joinPath({folder, normalized.value + ".zip"});

  if (!repair) {
    auto info = platform::statPath(archive);
    if (!info.err && !info.value.isDir && info.value.size > 0) {
      // A cached archive is trusted only after hashing all of it.
      auto have = fileSHA256Hex(archive);
      if (!have.err && toLowerAscii(have.value) == normalized.value) return {archive, {}};
      (void)platform::removeFile(archive);
    }
  }

  const std::string download = archive + ".part";
  (void)platform::removeFile(download);
  // The downloader's own partial file (download + ".part") is kept, so a broken-off download resumes. It
  // checks the hash while it writes, so a finished download is not read again here.
  auto packCtx = Context::withTimeout(ctx, timeouts_.PackDownload);
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = download;
  opts.ExpectedSHA256 = normalized.value;
  opts.MaxRetries = timeouts_.PackRetries;
  opts.Emit = onProgress;
  // The signed size; a pack of unknown size gets the cap for those rather than none.
  opts.MaxBytes = size > 0 ? size : timeouts_.UnknownSizePackMaxBytes;
  if (Error err = dl_->DownloadFile(packCtx, opts)) {
    (void)platform::removeFile(download);
    return {{}, err};
  }
  if (Error err = platform::renameReplace(download, archive)) {
    (void)platform::removeFile(download);
    return {{}, err};
  }
  return {archive, {}};
}

}  // namespace vessa
