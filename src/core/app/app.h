#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/logger.h"
#include "core/common/paths.h"
#include "core/common/shell.h"
#include "core/common/status.h"
#include "core/install/game_guard.h"
#include "core/install/game_health.h"
#include "core/install/game_update_check.h"
#include "core/install/install_records.h"
#include "core/launcher/game_launch.h"
#include "core/launcher/game_watch.h"
#include "core/launcher/launcher_update_check.h"
#include "core/launcher/launcher_updater.h"
#include "core/net/timeouts.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/trust_anchors.h"

namespace vessa {

struct DownloadProgress;
class Downloader;
// Receives download progress on the downloading thread.
using ProgressFn = std::function<void(const DownloadProgress&)>;

// The launcher's own version: the boot record's version and the current version of the update check. It is
// the project's version in CMakeLists.txt, the one place a release sets it (defined in version.cpp, the one
// file a new version compiles again).
extern const char kLauncherVersion[];

// The one application object. Its UpperCamelCase operations are what the page calls over the bridge;
// every operation may run on any thread, several at once.
//
// Note: while the forwarding Error operation remains (see LogError), the error type is written vessa::Error
// inside this class.
class App {
 public:
  using PathResolver = std::function<Result<Paths>()>;

  // `resolver` finds the installation folders; tests pass one rooted in a temporary folder.
  explicit App(PathResolver resolver = ResolvePaths);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- start-up, window and tray ----

  // The start-up hook: keeps the shell, stores "BOOT", starts the tray and the boot sequence, returns.
  void startup(Shell* ctx);
  // The boot sequence: folders, log, launcher update check beside the health check, "READY".
  void bootSequence();
  // Called by the tray once its icon exists.
  void onTrayReady();
  // Called in the running instance when the program is started again.
  void onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& workDir);
  void ShowWindow();
  void HideWindow();
  void ToggleWindow();
  // The tray's "Quit": asks first while an update runs, stops it where it can be resumed, ends the tray
  // once and asks the shell to quit. Blocks while the question is open.
  void quitFromTray();
  // The window's close button: hides the window while a tray icon can bring it back; otherwise quits as
  // the tray's "Quit" does.
  void onCloseRequested();

  // ---- status ----

  // Stamps, stores and publishes a whole record.
  void setStatus(Status s);
  Status GetStatus();
  Paths GetPaths();
  GameHealthStatus GetGameHealth();

  // ---- folders ----

  // Resolves, creates and stores the folders once; later calls return at once.
  vessa::Error ensurePaths();
  std::string gameVersionPath();
  std::string packsAppliedPath();
  std::string logsPath();

  // ---- event log ----

  // Writes one record to the log file and sends it to the page; before the folders are resolved the record
  // goes to standard error instead of a file.
  void Log(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta);
  // Log as the bridge offers it: refuses a level other than "debug", "info", "warn" and "error".
  vessa::Error LogFromPage(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta);
  // The four levels; the page calls them "Debug", "Info", "Warn" and "Error" over the bridge.
  void LogDebug(LogScope scope, std::string msg, LogMeta meta);
  void LogInfo(LogScope scope, std::string msg, LogMeta meta);
  void LogWarn(LogScope scope, std::string msg, std::string detail, LogMeta meta);
  void LogError(LogScope scope, std::string msg, const vessa::Error& err, LogMeta meta);
  void LogBoot();
  void ensureLogger();

  // ---- game health ----

  GameHealthStatus CheckGameHealth();

  // ---- install records and game version ----

  Result<PacksApplied> loadPacksApplied();
  vessa::Error savePacksApplied(const PacksApplied& records);
  vessa::Error WriteGameVersion(std::string version);
  Result<std::string> ReadGameVersion();

  // ---- game installation, update and repair ----

  // Install or update from the channel's game manifest at `url`; the same two operations.
  vessa::Error CheckAndUpdateGamePacks(std::string url);
  vessa::Error DownloadGamePacks(std::string url);
  // Reinstall every pack of the manifest at `url`, trusting no cached archive.
  vessa::Error RepairGamePacks(std::string url);
  // Reads every file of the game folder and checks it against the signed file indexes of the manifest at
  // `url`, then fetches only what is damaged or missing; the closing status names what was mended.
  vessa::Error VerifyGameFiles(std::string url);
  // Downloads, checks and verifies the game manifest (30 s at most).
  Result<GamePacksManifest> FetchGamePacksManifest(std::string url);
  // Brings the game folder to what a verified manifest describes, under the update lock.
  vessa::Error ApplyGamePacksUpdate(GamePacksManifest manifest, bool repair);
  // Looks quietly for a newer game on the channel: fetches and verifies its game manifest and compares it
  // with the install records. What it finds is stamped on every status record; a failure is a note there,
  // never an error state.
  GameUpdateCheck CheckForGameUpdate();
  // Pauses a running install, update or repair at its next safe point: a download at once (its partial file
  // kept), extraction at once, the move into the game folder after its current batch. The run ends with
  // READY "Update paused", and every record carries the paused flag until the next run starts.
  void CancelGameUpdate();
  // Runs the paused operation again, the way the player started it; its downloads go on from their partial
  // files.
  vessa::Error ResumeGameUpdate();
  // Ends a running or paused install, update or repair for good: it stops at its next safe point, and its
  // partial downloads, unpacked files and paused record go. What is already installed stays.
  vessa::Error DiscardGameUpdate();
  // Removes the game: the game folder's files, the install records, the paused record and the cached packs.
  // The player's settings and the launcher's log stay. Refused while the game runs or an update works.
  vessa::Error UninstallGame();
  // Caps the rate of all downloads together, running ones included; 0 lifts the cap.
  vessa::Error SetDownloadSpeedLimit(std::int64_t bytesPerSec);

  // ---- update channel (update_channel.cpp) ----

  // Whether the player receives beta game updates (kept in the data folder; stable when never chosen).
  bool GetReceiveBetaUpdates();
  // Chooses the channel that the update check and the page's install read from now on. Nothing installed
  // changes: a player leaving beta stays on their version until the stable channel passes it.
  vessa::Error SetReceiveBetaUpdates(bool beta);
  // The game manifest address of the chosen channel.
  std::string GameManifestUrl();

  // ---- game launch ----

  // Checks the installation, writes the settings into the game's key, starts the game, hides the window.
  vessa::Error StartGame(GameSettings settings);
  // Writes the settings into the game's configuration key.
  vessa::Error ApplySettings(GameSettings settings);
  // Whether a game this launcher started is still running.
  bool gameRunning() const { return game_.running(); }

  // ---- game folder ----

  // The game folder in use.
  std::string GetGameFolder();
  // Lets the player pick the game folder with the shell's folder picker, then sets it as SetGameFolder
  // does. Returns the folder in use afterwards (unchanged when the player cancelled).
  Result<std::string> ChooseGameFolder();
  // Installs the game into `folder` from now on (empty: back to the default beside the launcher) and keeps
  // the choice in the data folder. Only while no game is installed and nothing runs. A folder that already
  // holds files gets a folder of the game's own inside it, so that uninstalling never touches them.
  Result<std::string> SetGameFolder(std::string folder);

  // ---- log folder ----

  // Opens the folder of the log file in the desktop's file manager.
  vessa::Error OpenLogFolder();

  // ---- launcher self-update ----

  // Fetches and verifies the launcher manifest at `url` and decides whether an update is needed.
  MiniUpdateCheck CheckMiniUpdate(std::string url);
  // The check, then the update when one is needed or forced.
  vessa::Error CheckAndUpdateLauncher(std::string url);
  // The start-up's check against the channel's launcher manifest; every failure is already logged.
  void AutoCheckMiniUpdateOnBoot();
  // Downloads and checks the new launcher, starts the updater with it and quits.
  vessa::Error ApplyMiniUpdate(MiniManifest manifest);

  // ---- running-game guards (the update lock is held by the caller) ----

  // Before a game update: asks to close a running game; the declined answer gives errUpdateBlocked().
  vessa::Error ensureGameNotRunningForGameUpdate();
  // Before a launcher update: the same with its own texts, kill report and stricter end check.
  vessa::Error ensureGameNotRunningForUpdate();

  // ---- plumbing shared by the operations ----

  Shell* shell() const { return ctx_.load(); }
  // Replaces the trust anchors; only before any operation runs (tests use their own keys).
  void useTrust(TrustSettings trust) { trust_ = std::move(trust); }
  // Replaces every time limit, retry count and back-off; only before any operation runs (tests shorten them).
  void useTimeouts(const Timeouts& timeouts);
  const Timeouts& timeouts() const { return timeouts_; }
  const TrustSettings& trust() const { return trust_; }
  // Keeps `ctx` as the shell context without running the start-up work (the command-line front).
  void attachShell(Shell* ctx) { ctx_.store(ctx); }
  std::uint32_t windowShown() const { return windowShown_.load(); }
  // Ends when the application quits; long operations derive their contexts from it.
  ContextPtr rootContext() const { return root_; }
  // Stores a health result as the last known one.
  void storeGameHealth(GameHealthStatus h);
  // Runs `task` on a thread of its own; waitForTasks() waits until every such task has ended.
  void go(std::function<void()> task);
  void waitForTasks();

  // The shared downloader, made once by whichever task needs it first; later calls return the same one.
  std::shared_ptr<Downloader> ensureDownloader();
  // The shared downloader, or empty when none was made yet.
  std::shared_ptr<Downloader> downloader() const { return dl_.load(); }
  // Installs `d` as the shared downloader unless one exists (tests bring one that trusts their CA);
  // false when another was there first.
  bool useDownloader(std::shared_ptr<Downloader> d);

 private:
  // The chosen update channel's name.
  std::string updateChannel();
  // The page names the stable channel's game manifest, as pages have always done; the choice of channel is
  // kept here, so that address is read as the chosen channel's. Any other address is used as it is.
  std::string chosenChannelUrl(const std::string& url);
  void emit(std::string_view name, const std::string& json);
  void storePaths(const Paths& p);
  // What the running-game guard and the launcher update take from the application.
  GameGuard::Hooks gameGuardHooks();
  LauncherUpdater::Deps launcherUpdaterDeps();
  // The body of the three game update operations: fetch, apply and the closing status (GameInstaller).
  vessa::Error updateGame(const std::string& url, bool repair, bool verify = false);
  bool hasStoredGameHealth() const { return gameHealth_.load() != nullptr; }
  // StartGame once the game slot is held.
  vessa::Error startClaimedGame(const GameSettings& settings);
  // Follows the started game until it ends: logs how it ended, publishes that it stopped, and brings
  // back the window that the start hid.
  void watchGame(std::shared_ptr<platform::WatchedProcess> game);
  // Publishes the current record again so that the page learns a change of the game's state.
  void republishStatus();
  // Adds what the application stamps on every record; statusMu_ is held.
  void stampLocked(Status& s);
  // Whether `s` (stamped) lets the player start the game although something failed.
  bool playable(const Status& s) const;
  // Counts a game installation, update or repair as under way until the token is dropped, so that quitting
  // can wait for it to stop.
  std::shared_ptr<void> beginGameWork();
  bool gameWorkRunning() const;
  // Asks the player before quitting cuts off an update; true when quitting may go on.
  bool confirmQuit();
  // Resolves and keeps the folders even when creating them fails (the game version file's rule).
  vessa::Error ensurePathsKeepingRecord();
  // One game installation as the player started it, kept so that a paused one can run again.
  struct GameRun {
    std::string url;                            // fetch the manifest here and apply it...
    std::optional<GamePacksManifest> manifest;  // ...or apply this verified one
    bool repair = false;
    bool verify = false;  // a repair that reads every file against the indexes and says what it mended
  };
  // Runs `run` under a context of its own that CancelGameUpdate ends, and tells the page of a pause.
  vessa::Error runGame(const GameRun& run);
  // Reads the installed game version into the stamp of every record.
  void refreshInstalledVersion();
  // Takes back a pause that an earlier launcher kept on disk; true when there was one.
  bool restorePausedRun();
  // The "Update paused" record, with the bytes the run kept.
  Status pausedStatus() const;

  PathResolver resolver_;
  TrustSettings trust_ = TrustSettings::fromBuild();
  Timeouts timeouts_;
  std::atomic<Shell*> ctx_{nullptr};
  std::atomic<std::uint32_t> windowShown_{0};
  std::atomic<std::shared_ptr<const Paths>> paths_;
  std::atomic<std::shared_ptr<const Status>> status_;
  std::mutex statusMu_;  // a record and the game flag stamped on it are stored together
  // Held from storing a record to handing it to the shell, so that the page gets the records in the order
  // they were stored and its last record is the current one.
  std::mutex statusOrderMu_;
  GameUpdateCheck updateFound_;  // the last game update check's answer; guarded by statusMu_
  GameSlot game_;
  std::atomic<bool> hidForGame_{false};
  std::atomic<std::shared_ptr<const GameHealthStatus>> gameHealth_;
  std::atomic<std::shared_ptr<Logger>> logger_;
  std::atomic<std::shared_ptr<Downloader>> dl_;
  std::mutex dlMu_;  // serialises the first creation of dl_
  ContextPtr root_ = Context::withCancel(Context::background());
  std::once_flag trayQuit_;
  GameGuard guard_{gameGuardHooks()};
  LauncherUpdater launcherUpdater_{launcherUpdaterDeps()};

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;

  // The contexts of the game installations under way, and the last one that was paused.
  std::mutex runsMu_;
  std::vector<ContextPtr> runs_;
  std::optional<GameRun> pausedRun_;
  std::atomic<bool> paused_{false};
  // The run's downloaded bytes as its last download record told them: what a pause keeps.
  std::atomic<std::int64_t> runBytesDone_{0};
  std::atomic<std::int64_t> runBytesTotal_{0};
  std::string installedVersion_;  // guarded by statusMu_
  std::atomic<std::int64_t> speedLimit_{0};

  // Game installations, updates and repairs under way.
  mutable std::mutex gameWorkMu_;
  std::condition_variable gameWorkCv_;
  int gameWork_ = 0;
};

}  // namespace vessa
