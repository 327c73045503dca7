#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/logger.h"
#include "core/common/paths.h"
#include "core/common/shell.h"
#include "core/common/status.h"
#include "core/install/game_health.h"
#include "core/launcher/launcher_update_check.h"
#include "core/launcher/launcher_update_record.h"
#include "core/net/timeouts.h"
#include "core/trust/trust_anchors.h"

namespace vessa {

class Downloader;
class GameGuard;

// Why a launcher file the channel offers is not installed now.
struct LauncherUpdateHold {
  enum class Kind {
    None,
    // The file was installed and started, yet the launcher still reports a lower version than the one the
    // file was published as: installing it again would only restart into the same launcher, forever.
    DidNotTakeEffect,
    // The last attempt with this file ended with the old launcher put back, not long ago.
    FailedRecently,
  };
  Kind kind = Kind::None;
  std::string why;  // a phrase for the error text; empty for None
};

// Decides from the last attempt whether `payload`'s launcher file may be installed by a launcher that reports
// `current`. Only the very same file (by hash) is ever held back; a new publication is always tried. A failed
// attempt holds its file back for `pause`.
LauncherUpdateHold launcherUpdateHold(const std::optional<LauncherUpdateRecord>& last, const MiniPayload& payload,
                                      std::string_view current, std::int64_t nowMillis,
                                      std::chrono::hours pause = Timeouts{}.FailedLauncherUpdatePause);

// The launcher's self-update: checks the channel's launcher manifest and hands a newer launcher to the updater.
// Every operation may run on any thread; the update lock keeps two updates apart.
class LauncherUpdater {
 public:
  struct Deps {
    // The installation folders, made on first use; an error when they cannot be resolved or created.
    std::function<Result<Paths>()> paths;
    // The shared downloader, made on first use.
    std::function<std::shared_ptr<Downloader>()> downloader;
    // Publishes a whole status record.
    std::function<void(Status)> setStatus;
    // Writes one log record to the file and the page.
    std::function<void(LogLevel, LogScope, std::string msg, std::string detail, LogMeta)> log;
    // The shell: quits the application once the updater runs. Null until a front attaches one.
    std::function<Shell*()> shell;
    // The last known game health, or a fresh check when there is none (for the idle status after a failure).
    std::function<GameHealthStatus()> gameHealth;
    // The trust anchors, read at each check (tests replace them before the first operation).
    std::function<const TrustSettings&()> trust;
    // Ends when the application quits; downloads derive their deadlines from it, and a hand-over ends it.
    ContextPtr root;
    // Asks to close a running game before the launcher is replaced.
    GameGuard* guard = nullptr;
    // The version this launcher reports.
    std::string currentVersion;
    // The deadlines and retries of the manifest fetch and the launcher download, and the hold of a failed file.
    Timeouts timeouts;
  };

  explicit LauncherUpdater(Deps deps) : d_(std::move(deps)) {}

  // Replaces the time limits; only before any operation runs.
  void useTimeouts(const Timeouts& timeouts) { d_.timeouts = timeouts; }

  // Fetches and verifies the launcher manifest at `url` and decides whether an update is needed.
  MiniUpdateCheck CheckMiniUpdate(const std::string& url);
  // The check, then the update when one is needed or forced.
  Error CheckAndUpdateLauncher(const std::string& url);
  // The start-up's check against the channel's launcher manifest; every failure is already logged.
  void AutoCheckMiniUpdateOnBoot();
  // Checks a manifest handed over by a caller as the check does (allowed hosts, the channel's signature) and
  // that it offers a newer launcher than this one; then applies it.
  Error ApplyMiniUpdate(const MiniManifest& manifest);

  // Called when this launcher's start-up has finished: tells a waiting updater that the launcher came up.
  void noteStarted();

 private:
  struct Staged {
    std::string newFile;   // the checked new launcher in the staging folder
    std::string updater;   // the updater beside the launcher
    std::string launcher;  // the running launcher's own file
  };

  // The checks of ApplyMiniUpdate; logs and publishes a refusal.
  Error verifyHandedManifest(const MiniManifest& manifest);
  // Downloads and checks the new launcher of a verified manifest, starts the updater with it and quits.
  Error applyVerified(const MiniManifest& manifest);
  // The steps of applyVerified after the lock and the guard.
  Result<std::string> downloadNewLauncher(const Paths& paths, const MiniPayload& p);
  Result<Staged> checkHandOver(const Paths& paths, std::string newFile);
  Error handOver(const Paths& paths, const MiniPayload& p, const Staged& s);
  // Refuses a file that an earlier attempt showed cannot be installed; publishes and logs why.
  Error refuseHeldBack(const Paths& paths, const MiniPayload& p);

  // The steps of CheckMiniUpdate: the manifest fetched from `url`, parsed and verified (each failure logged);
  // its text alone; the updater it names put in place; and whether this launcher needs the one it offers.
  Result<MiniManifest> fetchVerifiedManifest(const Paths& paths, const std::string& url);
  Result<std::string> fetchManifestText(const Paths& paths, const std::string& url);
  void refreshUpdaterOf(const MiniPayload& p);
  MiniUpdateCheck decideUpdate(MiniManifest m);

  // A ready record that shows the game's health, so a failed check does not leave the launcher looking busy.
  void publishIdle();
  // "ERROR" / "Launcher update failed" with the error's text; returns the error.
  Error fail(Error err);

  void info(const LogScope& scope, std::string msg, LogMeta meta = {});
  void warn(const LogScope& scope, std::string msg, std::string detail, LogMeta meta = {});
  void error(const LogScope& scope, std::string msg, const Error& err, LogMeta meta = {});

  Deps d_;
};

}  // namespace vessa
