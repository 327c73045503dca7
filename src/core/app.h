#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/errors.h"
#include "core/game_health.h"
#include "core/install_records.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/shell.h"
#include "core/status.h"

namespace vessa {

// The launcher's own version: the boot record's version and the current version of the update check.
inline constexpr char kLauncherVersion[] = "1.0.0";

// The one application object. Its UpperCamelCase operations are what the page calls over the bridge;
// every operation may run on any thread, several at once.
//
// Note: inside this class the name Error is the log operation; the error type is written vessa::Error.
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
  // The tray's "Quit": ends the tray once and asks the shell to quit.
  void quitFromTray();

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

  void Log(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta);
  void Debug(LogScope scope, std::string msg, LogMeta meta);
  void Info(LogScope scope, std::string msg, LogMeta meta);
  void Warn(LogScope scope, std::string msg, std::string detail, LogMeta meta);
  void Error(LogScope scope, std::string msg, const vessa::Error& err, LogMeta meta);
  void LogBoot();
  void ensureLogger();

  // ---- game health ----

  GameHealthStatus CheckGameHealth();

  // ---- install records and game version ----

  Result<PacksApplied> loadPacksApplied();
  vessa::Error savePacksApplied(const PacksApplied& records);
  vessa::Error WriteGameVersion(std::string version);
  Result<std::string> ReadGameVersion();

  // ---- running-game guards (the update lock is held by the caller) ----

  // Before a game update: asks to close a running game; the declined answer gives errUpdateBlocked().
  vessa::Error ensureGameNotRunningForGameUpdate();
  // Before a launcher update: the same with its own texts, kill report and stricter end check.
  vessa::Error ensureGameNotRunningForUpdate();

  // ---- plumbing shared by the operations ----

  Shell* shell() const { return ctx_.load(); }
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

 private:
  void emit(std::string_view name, const std::string& json);
  void storePaths(const Paths& p);
  // Resolves and keeps the folders even when creating them fails (the game version file's rule).
  vessa::Error ensurePathsKeepingRecord();

  PathResolver resolver_;
  std::atomic<Shell*> ctx_{nullptr};
  std::atomic<std::uint32_t> windowShown_{0};
  std::atomic<std::shared_ptr<const Paths>> paths_;
  std::atomic<std::shared_ptr<const Status>> status_;
  std::atomic<std::shared_ptr<const GameHealthStatus>> gameHealth_;
  std::atomic<std::shared_ptr<Logger>> logger_;
  ContextPtr root_ = Context::withCancel(Context::background());
  std::once_flag trayQuit_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;
};

}  // namespace vessa
