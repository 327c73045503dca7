#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/flush_behind.h"
#include "core/common/logger.h"
#include "core/common/paths.h"
#include "core/common/status.h"
#include "core/install/game_health.h"
#include "core/install/install_records.h"
#include "core/install/pack_indexes.h"
#include "core/net/timeouts.h"
#include "core/trust/game_packs_manifest.h"

namespace vessa {

struct DownloadProgress;
struct RangedInputs;
struct RangedPlan;
class Downloader;

// What the installer needs of the application around it. Every hook may be called from the thread that
// runs the install, which is never the GUI thread.
struct InstallHost {
  // Publishes a whole status record.
  std::function<void(Status)> setStatus;
  // Checks the game folder (and logs the result).
  std::function<GameHealthStatus()> checkHealth;
  // Keeps a health result as the last known one.
  std::function<void(GameHealthStatus)> storeHealth;
  // Asks the player to close a running game; the declined answer gives errUpdateBlocked().
  std::function<Error()> ensureGameNotRunning;
  // Writes a warning to the event log.
  std::function<void(std::string msg, std::string detail, LogMeta meta)> warn;
  // Writes a record of the run to the event log: its start, each pack done, its end or its failure.
  std::function<void(LogLevel level, std::string msg, std::string detail, LogMeta meta)> log;
  // Runs `task` on a thread of its own that may outlive the run; empty: the task runs at once.
  std::function<void(std::function<void()> task)> runLater;
};

// The identity of the error a run returns when the player paused it (or the launcher quit): nothing failed,
// and running the same operation again goes on where it stopped.
const Error& errUpdatePaused();

// Where a game manifest may come from and who must have signed it.
struct GameManifestTrust {
  std::string publicKey;           // 32 bytes; empty when absent
  std::vector<std::string> hosts;  // empty: any host
};

// Installs, updates and repairs the game from a signed manifest: fetches and checks the manifest, chooses
// the packs to install, fetches each into the hash-named pack cache, unpacks it into staging and moves it
// into the game folder, keeps the install records and the game version file. One object per run.
class GameInstaller {
 public:
  // `paths` are resolved and created; `downloader` is the application's; `timeouts` bound the manifest fetch
  // and each pack download.
  GameInstaller(Paths paths, std::shared_ptr<Downloader> downloader, GameManifestTrust trust, ContextPtr root,
                InstallHost host, Timeouts timeouts = {});

  // Fetch, apply and the closing status (the three entry points of the page).
  [[nodiscard]] Error checkAndUpdate(const std::string& url, bool repair);
  // A repair that reads every installed file against the signed file indexes, fetches only what is damaged
  // or missing, and ends saying what it mended (the list in the record's detail). Packs without an index
  // are repaired whole.
  [[nodiscard]] Error checkAndVerify(const std::string& url);
  // Downloads, checks and verifies the game manifest (30 s at most).
  [[nodiscard]] Result<GamePacksManifest> fetchManifest(const std::string& url);
  // The same without a status record, into the cache folder's `fileName`: the quiet check for a newer game,
  // which may run beside an update that fetches into the usual file.
  [[nodiscard]] Result<GamePacksManifest> fetchManifestQuietly(const std::string& url, const std::string& fileName);
  // The release notes beside the manifest at `manifestUrl` when they are signed with the game key and name
  // `version`; empty otherwise (a channel without notes is normal; bad notes are logged and never shown).
  std::string fetchReleaseNotes(const std::string& manifestUrl, const std::string& version);
  // For the update check: the bytes a ranged update would fetch for each changed pack that goes by ranges
  // (its index and the installed pack's kept index known, and less than the whole pack's share to fetch).
  std::map<std::string, std::int64_t> rangedDownloadBytes(const std::string& manifestUrl,
                                                          const GamePacksManifest& manifest,
                                                          const PacksApplied& records);
  // The checks of a fetched manifest: the channel's signature over its payload, a version, and packs that
  // each have a name, an address and a hash. The error texts are the fetch's.
  [[nodiscard]] Error verifyManifest(const GamePacksManifest& m) const;
  // The same for a manifest a caller hands over instead of an address, whose pack addresses must also pass
  // the host allow-list: the bridge's callers are not trusted to have checked anything.
  [[nodiscard]] Error verifyHandedManifest(const GamePacksManifest& m) const;
  // Brings the game folder to what a verified manifest describes, under the update lock.
  [[nodiscard]] Error apply(const GamePacksManifest& manifest, bool repair);

  // The install records; a missing file gives none.
  [[nodiscard]] Result<PacksApplied> loadRecords() const;
  [[nodiscard]] Error saveRecords(const PacksApplied& records) const;
  [[nodiscard]] Error writeGameVersion(const std::string& version) const;
  // The installed game version ("" when none is recorded).
  [[nodiscard]] Result<std::string> readGameVersion() const;

  // The launcher's own folders (staging, cache and data, and the folders it makes in them) are never used
  // through a symbolic link: a link found there is removed (not its target), the folder made anew and the
  // replacement logged. The game folder itself may be the player's link; links inside it are replaced
  // when a pack is written there (secureGameFolder and the move).
  [[nodiscard]] Error secureOwnFolders();
  // Makes every folder from the game folder down to `target` a real one, replacing (and logging) links.
  [[nodiscard]] Error secureGameFolder(const std::string& target);

  // Threads that unpack one archive at the same time.
  static unsigned extractThreads();

 private:
  struct PackStep;
  struct RunPlan;
  class Progress;
  class PackDownloads;

  // The run's context ended: the player paused it or the launcher quits.
  bool stopped() const { return root_->done(); }
  // The run's mode in the event log.
  const char* mode(bool repair) const { return verify_ ? "verify" : repair ? "repair" : "update"; }
  // The closing of a run that found every pack installed.
  [[nodiscard]] Error upToDate(const GamePacksManifest& manifest);
  [[nodiscard]] RunPlan planRun(const std::vector<GamePackItem>& work, bool repair) const;
  [[nodiscard]] Error refuseForSpace(const Error& err, std::int64_t shortfall);
  // After a complete run: staging leftovers and cached archives that `manifest` no longer names.
  void removeLeftovers(const GamePacksManifest& manifest);

  [[nodiscard]] Error refuseRollback(const std::string& version);
  // Moves the pack of `step` into the game: the files staged by ranges (`stagedBytes` of them), or else the
  // whole pack, downloaded and unpacked.
  [[nodiscard]] Error installPack(const PackStep& step, PackDownloads& downloads, PacksApplied& records,
                                  std::optional<std::int64_t> stagedBytes);
  // Every pack that goes by ranges is staged before the first pack moves: the disk then writes one pack's
  // staged files while the next one is planned and fetched, and the flush before the first move finds
  // little left. The bytes staged, or none when the pack is to come whole (no index, not a pack to update by
  // ranges, too much changed, or a server that serves no ranges); the downloads are told either way.
  [[nodiscard]] Result<std::optional<std::int64_t>> stageByRangesFirst(const PackStep& step, PackDownloads& downloads,
                                                                       const PacksApplied& records);
  // The staging folder a pack is unpacked or staged into.
  [[nodiscard]] std::string extractDir(const GamePackItem& p) const;
  // Starts on the signed file indexes of the manifest at `url` for this run, and on the kept indexes of the
  // installed packs an update replaces; `wait`: until every one is read. A pack without one (none
  // published, or it failed its checks) is fetched whole.
  void loadIndexes(const std::string& url, const GamePacksManifest& manifest, bool repair, bool wait);
  // Whether the signed document names an index for `pack`, read or still coming.
  bool indexListed(const std::string& pack) const { return indexes_.count(pack) || comingIndexes_.count(pack); }
  // The pack's verified index (waiting for it while it comes), or null when it has none.
  const VerifiedIndex* indexOf(const std::string& pack);
  // The kept index of the installed pack that `pack` replaces (waiting for it while it is read), handed over.
  std::optional<FileIndex> keptIndexOf(const std::string& pack);
  // Waits for every index still coming.
  void takeIndexes();
  // Waits for what is still being fetched or read and drops it, with the kept indexes.
  void endIndexes();
  // Whether the pack of `step` is one to update by ranges when its index is known.
  [[nodiscard]] bool byRanges(const PackStep& step, const PacksApplied& records) const;
  // Stages the pack's changed files by range requests. False when the whole pack is the better way (too
  // much changed, or the server serves no ranges); an error ends the run with nothing moved.
  [[nodiscard]] Result<bool> stageByRanges(const PackStep& step, const VerifiedIndex& index,
                                           const PacksApplied& records, const std::string& dir, std::int64_t& bytes);
  // The staging folder of a pack to stage by ranges, kept only when it was staged for the same pack (before
  // the staging pass); then the two steps of stageByRanges: the plan (reading the installed files where
  // needed, with their progress), and the ranges fetched into staging.
  [[nodiscard]] Error prepareRangedStaging(const GamePackItem& p, const std::string& dir);
  [[nodiscard]] Result<RangedPlan> planByRanges(const PackStep& step, RangedInputs& in);
  [[nodiscard]] Error fetchByRanges(const PackStep& step, const RangedInputs& in, const RangedPlan& plan);
  [[nodiscard]] Result<std::string> fetchPack(const PackStep& step, PackDownloads& downloads);
  [[nodiscard]] Error extractPack(const PackStep& step, const std::string& archive, const std::string& dir,
                                  std::int64_t& bytes);
  [[nodiscard]] Error movePack(const PackStep& step, const std::string& dir, std::int64_t bytes);
  // The folder of the game that `pack` unpacks into.
  [[nodiscard]] std::string packTarget(const GamePackItem& pack) const;
  [[nodiscard]] Error finish(const std::string& version);
  [[nodiscard]] Error fail(const Error& err, const std::string& detail);
  [[nodiscard]] Error replaceLinkedFolder(const std::string& dir);
  // Moves `dir` (or a file) into the trash that freeRetired empties; false when it could not be moved there.
  bool retire(const std::string& dir);
  void freeRetired();
  [[nodiscard]] Result<std::string> getOrDownloadPack(const ContextPtr& ctx, const std::string& url,
                                                      const std::string& hash, const std::string& folder,
                                                      const std::function<void(const DownloadProgress&)>& onProgress,
                                                      bool repair, std::int64_t size = 0);

  Paths paths_;
  std::shared_ptr<Downloader> dl_;
  GameManifestTrust trust_;
  ContextPtr root_;
  InstallHost host_;
  Timeouts timeouts_;
  std::size_t retired_ = 0;
  // The game folder's health as this run last checked it, kept while the run has not changed the folder.
  std::optional<GameHealthStatus> health_;
  // The verified file indexes of this run's manifest, by pack name, and the kept indexes of the installed
  // packs an update replaces (by pack name), read beside them.
  PackIndexes indexes_;
  std::map<std::string, FileIndex> installedIndexes_;
  // The indexes still being fetched and read, and the kept ones still being read, by pack name: the
  // staging of a pack waits for its own alone.
  std::map<std::string, std::future<Result<VerifiedIndex>>> comingIndexes_;
  std::map<std::string, std::future<Result<FileIndex>>> comingKept_;
  std::future<void> indexesRead_;
  std::future<void> keptRead_;
  // The event records of the staging pass (message, meta), written once it ends: a record is flushed to the
  // disk, and that flush would wait for the files staged so far.
  std::vector<std::pair<std::string, LogMeta>> stagingNotes_;
  // Where the staging pass flushes its large files while it goes on; null outside it.
  FilesFlushedBehind* stagedFlush_ = nullptr;
  // A verify run, and what its reading of the installed files found: the files checked, the damaged or
  // missing ones, and whether every pack was checked by its index; the bytes read so far of all to read.
  bool verify_ = false;
  struct Checked {
    std::size_t files = 0;
    std::vector<std::string> damaged;
    bool complete = true;
    std::int64_t readBase = 0;
    std::int64_t readTotal = 0;
    std::chrono::steady_clock::time_point started;
  } checked_;
  void startChecking(const std::vector<GamePackItem>& work, bool repair);
  // The record of reading pack `pack`'s installed files: `done` of its `total` bytes read.
  [[nodiscard]] Status readingRecord(const std::string& pack, std::int64_t done, std::int64_t total) const;
  // Counts what reading the installed files of `pack` found against its index.
  void noteChecked(const GamePackItem& pack, const FileIndex& index, const RangedPlan& plan);
  // The closing record of a verify run.
  [[nodiscard]] Status verifiedStatus(const std::string& version) const;
};

// The packs one run installs: every pack in repair mode; otherwise the new or changed ones, plus the packs
// for the game folder itself when `healthy` says the installation is damaged.
std::vector<GamePackItem> chooseWorkList(const GamePacksManifest& m, const PacksApplied& records, bool repair,
                                         const std::function<bool()>& healthy);

}  // namespace vessa
