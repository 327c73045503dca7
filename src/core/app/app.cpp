#include "core/app/app.h"

#include <thread>

#include "base/checked_math.h"
#include "base/clock.h"
#include "core/app/game_folder.h"
#include "core/common/failure_reason.h"
#include "core/install/disk_space.h"
#include "core/install/paused_update.h"
#include "core/net/downloader.h"
#include "core/net/timeouts.h"
#include "core/trust/openssl_error.h"
#include "core/trust/trust_anchors.h"

namespace vessa {

App::App(PathResolver resolver) : resolver_(std::move(resolver)) {}

App::~App() {
  root_->cancel();
  waitForTasks();
}

void App::go(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  std::thread([this, task = std::move(task)] {
    task();
    // Once the count below reaches 0 the program may exit while this thread is still ending. OpenSSL frees a
    // thread's state (the error queue that every TLS connection leaves, 904 bytes) when the thread ends, but
    // not after its own exit handler has run: freed here, it cannot be lost in that race.
    releaseThreadOpensslState();
    std::lock_guard lock(tasksMu_);
    if (--tasks_ == 0) tasksCv_.notify_all();
  }).detach();
}

void App::waitForTasks() {
  std::unique_lock lock(tasksMu_);
  tasksCv_.wait(lock, [&] { return tasks_ == 0; });
}

void App::emit(std::string_view name, const std::string& json) {
  if (Shell* s = ctx_.load()) s->emitEvent(name, json);
}

// ---- status ----

void App::stampLocked(Status& s) {
  s.UpdatedAt = unixMillisNow();
  s.GameRunning = game_.running();
  s.UpdateVersion = updateFound_.Available ? updateFound_.Version : "";
  s.UpdateBytes = updateFound_.Available ? updateFound_.DownloadBytes : 0;
  s.UpdateNote = updateFound_.Note;
  s.UpdateNotes = updateFound_.Available ? updateFound_.Notes : "";
  s.Paused = paused_.load();
  // While a run is paused, a record written by other work (the launcher's own update check at start-up)
  // still carries the kept bytes: the page must not show 0% for a half-done download.
  if (s.Paused && s.State == state::kReady && s.BytesTotal == 0) {
    s.BytesDone = runBytesDone_.load();
    s.BytesTotal = runBytesTotal_.load();
    if (s.BytesTotal > 0) s.Progress = static_cast<double>(s.BytesDone) / static_cast<double>(s.BytesTotal);
  }
  s.SpeedLimitBps = speedLimit_.load();
  s.InstalledVersion = installedVersion_;
  // The room is said before the player presses Install; the run itself checks again.
  s.NeededBytes = updateFound_.Available ? addSaturating(updateFound_.DiskBytes, kDiskSpaceMargin) : 0;
  s.FreeBytes = updateFound_.Available ? updateFound_.FreeBytes : 0;
  // Every failure tells the player why and what to do, whichever writer stored it.
  if (s.State == state::kError) addFailureReason(s, {});
  s.Playable = playable(s);
}

bool App::playable(const Status& s) const {
  if (s.GameRunning) return false;
  auto health = gameHealth_.load();
  if (!health || !health->OK) return false;
  // Only where something failed: an idle launcher shows Start Game anyway, and while an update works on the
  // game folder the game must not start.
  return s.State == state::kError || (s.State == state::kReady && (s.Paused || !s.UpdateNote.empty()));
}

void App::setStatus(Status s) {
  if (s.State == state::kDownloadingGame && s.BytesTotal > 0) {
    runBytesDone_.store(s.BytesDone);
    runBytesTotal_.store(s.BytesTotal);
  }
  std::lock_guard order(statusOrderMu_);
  std::shared_ptr<const Status> stored;
  {
    std::lock_guard lock(statusMu_);
    stampLocked(s);
    stored = std::make_shared<const Status>(std::move(s));
    status_.store(stored);
  }
  emit("status", toJson(*stored));
}

void App::republishStatus() {
  // Under the lock, so that a record stored meanwhile by another task is the one carried forward.
  std::lock_guard order(statusOrderMu_);
  std::shared_ptr<const Status> stored;
  {
    std::lock_guard lock(statusMu_);
    Status s = GetStatus();
    stampLocked(s);
    stored = std::make_shared<const Status>(std::move(s));
    status_.store(stored);
  }
  emit("status", toJson(*stored));
}

Status App::GetStatus() {
  if (auto s = status_.load()) return *s;
  Status boot;
  boot.State = state::kBoot;
  boot.Message = "Starting launcher...";
  boot.UpdatedAt = unixMillisNow();
  return boot;
}

Paths App::GetPaths() {
  if (auto p = paths_.load()) return *p;
  return {};
}

GameHealthStatus App::GetGameHealth() {
  if (auto h = gameHealth_.load()) return *h;
  return GameHealthStatus{false, "Health not checked yet", {}};
}

void App::storeGameHealth(GameHealthStatus h) {
  gameHealth_.store(std::make_shared<const GameHealthStatus>(std::move(h)));
  // A record stamped with the health known before may now tell the page wrongly whether the game can start.
  if (auto current = status_.load(); current && current->Playable != playable(*current)) republishStatus();
}

// ---- folders ----

void App::storePaths(const Paths& resolved) {
  Paths p = resolved;
  applyGameFolderChoice(p);
  // Filled once: a record already stored by another task stays.
  std::shared_ptr<const Paths> expected;
  paths_.compare_exchange_strong(expected, std::make_shared<const Paths>(p));
}

vessa::Error App::ensurePaths() {
  if (auto p = paths_.load(); p && !p->Root.empty()) return {};
  auto resolved = resolver_();
  if (resolved.err) return resolved.err;
  if (vessa::Error err = resolved.value.Ensure()) return err;
  storePaths(resolved.value);
  return {};
}

std::string App::gameVersionPath() { return joinPath({GetPaths().Data, "game_version.json"}); }
std::string App::packsAppliedPath() { return joinPath({GetPaths().Data, "packs_applied.json"}); }
std::string App::logsPath() { return joinPath({GetPaths().Data, "logs", "launcher.log"}); }

vessa::Error App::OpenLogFolder() {
  if (vessa::Error err = ensurePaths()) return err;
  Shell* s = ctx_.load();
  if (!s) return Error::New("no desktop to open the log folder on");
  return s->openFolder(joinPath({GetPaths().Data, "logs"}));
}

// ---- downloader ----

std::shared_ptr<Downloader> App::ensureDownloader() {
  if (auto d = dl_.load()) return d;
  std::lock_guard lock(dlMu_);
  if (auto d = dl_.load()) return d;
  auto d = std::make_shared<Downloader>(defaultHttpClientSettings(timeouts_), timeouts_);
  d->setSpeedLimit(speedLimit_.load());
  dl_.store(d);
  return d;
}

void App::useTimeouts(const Timeouts& timeouts) {
  timeouts_ = timeouts;
  guard_.useTimeouts(timeouts);
  launcherUpdater_.useTimeouts(timeouts);
}

bool App::useDownloader(std::shared_ptr<Downloader> d) {
  std::lock_guard lock(dlMu_);
  if (dl_.load()) return false;
  d->setSpeedLimit(speedLimit_.load());
  dl_.store(std::move(d));
  return true;
}

// ---- start-up, window and tray ----

void App::startup(Shell* ctx) {
  ctx_.store(ctx);
  if (ctx) ctx->setDarkTheme();
  ensureDownloader();
  setStatus(statusOf(state::kBoot, "Starting launcher..."));
  if (ctx) ctx->startTray([this] { onTrayReady(); });
  go([this] { bootSequence(); });
}

void App::bootSequence() {
  setStatus(statusOf(state::kEnsuringFolders, "Preparing folders..."));
  auto resolved = resolver_();
  if (resolved.err) {
    setStatus(errorStatus("Failed to resolve paths", resolved.err));
    return;
  }
  if (vessa::Error err = resolved.value.Ensure()) {
    setStatus(errorStatus("Failed to create folders", err));
    return;
  }
  storePaths(resolved.value);
  ensureLogger();
  LogBoot();
  refreshInstalledVersion();
  const bool paused = restorePausedRun();
  go([this] { AutoCheckMiniUpdateOnBoot(); });
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  if (paused) {
    setStatus(pausedStatus());
  } else if (health.OK) {
    setStatus(statusOf(state::kReady, "Ready"));
  } else {
    setStatus(statusOf(state::kReady, "Game not installed or incomplete", health.Reason));
  }
  launcherUpdater_.noteStarted();
  // Quietly, beside whatever the player does first: the answer reaches the page stamped on the status. A
  // launcher built without the game manifest's key could trust no answer, so it does not ask.
  if (!trust_.gameManifestKey.empty()) go([this] { (void)CheckForGameUpdate(); });
}

void App::onTrayReady() {
  Shell* s = ctx_.load();
  if (s) {
    TrayMenu menu;
    menu.tooltip = "Vessa Launcher";
    menu.items.push_back({"Show / Hide", "Toggle launcher window", [this] { ToggleWindow(); }});
    menu.items.push_back({});
    menu.items.push_back({"Quit", "Exit launcher", [this] { quitFromTray(); }});
    s->setTrayMenu(std::move(menu));
  }
  windowShown_.exchange(1);
}

namespace {

// States in which quitting would cut off an update under way. A check (a few seconds, nothing written) is
// not worth a question.
bool workRunning(const Status& s) {
  for (const char* mark : {"DOWNLOADING", "UPDATING", "EXTRACT", "APPLY"}) {
    if (s.State.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<void> App::beginGameWork() {
  {
    std::lock_guard lock(gameWorkMu_);
    ++gameWork_;
  }
  return std::shared_ptr<void>(nullptr, [this](void*) {
    std::lock_guard lock(gameWorkMu_);
    if (--gameWork_ == 0) gameWorkCv_.notify_all();
  });
}

bool App::gameWorkRunning() const {
  std::lock_guard lock(gameWorkMu_);
  return gameWork_ > 0;
}

bool App::confirmQuit() {
  Shell* s = ctx_.load();
  const Status st = GetStatus();
  // The count as well as the state: a record stored by the launcher check meanwhile may say "Ready".
  const bool game = gameWorkRunning();
  if (!s || (!game && !workRunning(st))) return true;
  const std::string message = game || st.State != state::kUpdatingLauncher
                                  ? "A game update is running. Quit anyway? It will resume next time."
                                  : "A launcher update is running. Quit anyway? It will be tried again next time.";
  auto answer = s->askQuestion("Quit Vessa Launcher?", message);
  return !answer.err && answer.value == "Yes";
}

void App::onCloseRequested() {
  Shell* s = ctx_.load();
  if (!s) return;
  if (s->trayVisible()) {
    // The tray brings it back; the flag keeps the launcher's own idea of the window, as before.
    s->hideWindow();
    return;
  }
  quitFromTray();
}

void App::quitFromTray() {
  if (!confirmQuit()) return;
  // Running work ends at its next safe point: a download keeps its partial file, extraction stops at once,
  // the move into the game folder after its current batch. Waiting for that, within a bound, lets the next
  // start resume from records that name only finished packs.
  root_->cancel();
  {
    std::unique_lock lock(gameWorkMu_);
    gameWorkCv_.wait_for(lock, timeouts_.QuitSafePointWait, [this] { return gameWork_ == 0; });
  }
  Shell* s = ctx_.load();
  std::call_once(trayQuit_, [s] {
    if (s) s->endTray();
  });
  root_->cancel();
  if (s) s->quit();
}

void App::onSecondInstanceLaunch(const std::vector<std::string>&, const std::string&) { ShowWindow(); }

void App::ShowWindow() {
  Shell* s = ctx_.load();
  if (!s) return;
  s->showWindow();
  s->unminimiseWindow();
  windowShown_.exchange(1);
}

void App::HideWindow() {
  Shell* s = ctx_.load();
  if (!s) return;
  s->hideWindow();
  windowShown_.exchange(0);
}

void App::ToggleWindow() {
  if (!ctx_.load()) return;
  if (windowShown_.load() == 1)
    HideWindow();
  else
    ShowWindow();
}

// ---- launcher self-update and running-game guards ----

GameGuard::Hooks App::gameGuardHooks() {
  return {[this](Status st) { setStatus(std::move(st)); }, [this] { return shell(); },
          [this] { storeGameHealth(CheckGameHealth()); },
          [this] {
            if (ensurePaths()) return std::string();
            return GetPaths().Game;
          }};
}

LauncherUpdater::Deps App::launcherUpdaterDeps() {
  LauncherUpdater::Deps d;
  d.paths = [this]() -> Result<Paths> {
    if (vessa::Error err = ensurePaths()) return {{}, err};
    return {GetPaths(), {}};
  };
  d.downloader = [this] { return ensureDownloader(); };
  d.setStatus = [this](Status st) { setStatus(std::move(st)); };
  d.log = [this](LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta) {
    Log(std::move(level), std::move(scope), std::move(msg), std::move(detail), std::move(meta));
  };
  d.shell = [this] { return shell(); };
  d.gameHealth = [this] { return hasStoredGameHealth() ? GetGameHealth() : CheckGameHealth(); };
  d.trust = [this]() -> const TrustSettings& { return trust_; };
  d.root = root_;
  d.guard = &guard_;
  d.currentVersion = kLauncherVersion;
  d.timeouts = timeouts_;
  return d;
}

MiniUpdateCheck App::CheckMiniUpdate(std::string url) { return launcherUpdater_.CheckMiniUpdate(url); }
vessa::Error App::CheckAndUpdateLauncher(std::string url) { return launcherUpdater_.CheckAndUpdateLauncher(url); }
void App::AutoCheckMiniUpdateOnBoot() { launcherUpdater_.AutoCheckMiniUpdateOnBoot(); }
vessa::Error App::ApplyMiniUpdate(MiniManifest manifest) { return launcherUpdater_.ApplyMiniUpdate(manifest); }
vessa::Error App::ensureGameNotRunningForGameUpdate() { return guard_.ensureGameNotRunningForGameUpdate(); }
vessa::Error App::ensureGameNotRunningForUpdate() { return guard_.ensureGameNotRunningForUpdate(); }

}  // namespace vessa
