// The updater installed beside the launcher as "updater.exe":
//   updater.exe --from NEW --to CURRENT [--restart] [--wait-start SECONDS]
// waits for the running launcher (CURRENT) to exit, puts NEW in its place in one step while keeping the old
// file as a backup, starts the launcher again from its folder and waits for its start-up to finish (it then
// writes data/launcher_started.json). Whatever fails once the launcher has exited — the copy, the backup,
// the swap, the start, or the new launcher itself — the old launcher is put back and started, so the player
// is never left without one. How far the attempt got is kept in data/launcher_update.json for the launcher;
// what the updater did is written as JSON lines to data/logs/updater.log under the launcher's folder.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/common/logger.h"
#include "core/common/paths.h"
#include "core/launcher/launcher_update_record.h"
#include "core/launcher/uninstall_entry.h"
#include "core/net/timeouts.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/self_process.h"
#include "updater_args.h"

namespace vessa {
namespace {

constexpr unsigned kExecutableMode = 0755;

class UpdaterLog {
 public:
  explicit UpdaterLog(const std::string& root) : logger_(joinPath({root, "data", "logs", "updater.log"})) {}
  void info(const std::string& msg, LogMeta meta = {}) { write("info", msg, "", std::move(meta)); }
  void error(const std::string& msg, const Error& err, LogMeta meta = {}) {
    write("error", msg, err.text(), std::move(meta));
    std::fprintf(stderr, "updater: %s: %s\n", msg.c_str(), err.text().c_str());
  }

 private:
  void write(const char* level, const std::string& msg, const std::string& detail, LogMeta meta) {
    logger_.writeJSONLine(newLogEvent(level, "updater", msg, detail, std::move(meta)));
  }
  Logger logger_;
};

Error requireFile(const std::string& path) {
  auto info = platform::statPath(path);
  if (info.err) return wrap(path, info.err);
  if (!info.value.isRegular) return Error::New(path + ": not a file");
  return {};
}

// Waits until no process runs the launcher's file.
Error waitForLauncherExit(const std::string& launcher) {
  const auto wait = defaultTimeouts().UpdaterWaitForLauncher;
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto running = platform::findPIDsByExecutablePath(launcher);
    if (running.err) return running.err;
    if (running.value.empty()) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error::New("launcher still running after " + std::to_string(wait.count()) + "s");
    }
    std::this_thread::sleep_for(defaultTimeouts().UpdaterPoll);
  }
}

class Updater {
 public:
  explicit Updater(UpdaterArgs args)
      : args_(std::move(args)),
        root_(dirName(args_.to)),
        data_(joinPath({root_, "data"})),
        backup_(args_.to + ".old"),
        log_(root_) {}

  int run() {
    const std::string& from = args_.from;
    const std::string& to = args_.to;
    log_.info("Updater started", {{"from", from}, {"to", to}, {"restart", args_.restart ? "yes" : "no"}});
    if (Error err = requireFile(to)) {
      log_.error("Refused path", err, {{"path", to}});
      mark(attempt::kFailed, err.text());
      return 1;
    }
    if (Error err = waitForLauncherExit(to)) {
      // It still runs, so the player still has it: nothing to put back.
      log_.error("Launcher did not exit", err, {{"to", to}});
      mark(attempt::kFailed, err.text());
      return 1;
    }
    log_.info("Launcher exited", {{"to", to}});

    // From here on no launcher runs: every way out below ends with one started.
    if (Error err = swapIn()) return putBack(err);
    if (!args_.restart) {
      // Nobody to watch come up: the next start of the launcher is the player's.
      (void)platform::removeFile(backup_);
      (void)platform::removeFile(from);
      return 0;
    }
    return restartAndWatch();
  }

 private:
  // Puts the new launcher in place of the old one, keeping the old one as the backup; each failure is
  // logged, and the caller puts the old launcher back.
  Error swapIn() {
    const std::string& from = args_.from;
    const std::string& to = args_.to;
    if (Error err = requireFile(from)) {
      log_.error("Refused path", err, {{"path", from}});
      return err;
    }
    auto bytes = platform::readWholeFile(from);
    if (bytes.err) {
      log_.error("Copy new launcher failed", bytes.err, {{"from", from}});
      return bytes.err;
    }
    (void)platform::removeFile(backup_);
    if (Error err = platform::copyFileKeepingMode(to, backup_)) {
      log_.error("Backup failed", err, {{"backup", backup_}});
      (void)platform::removeFile(backup_);
      return err;
    }
    // One rename puts the new file in place: the launcher's path holds the old or the new file at every
    // instant, and a failed write leaves the old one untouched.
    if (Error err = replace(bytes.value)) {
      log_.error("Replace failed", err, {{"to", to}});
      return err;
    }
    swapped_ = true;
    log_.info("Launcher replaced", {{"to", to}, {"backup", backup_}});
    mark(attempt::kReplaced);
    return {};
  }

  // Starts the new launcher and waits for its start-up; the old one is put back when it does not come up.
  int restartAndWatch() {
    const std::string& to = args_.to;
    const std::string marker = joinPath({data_, kLauncherStartedFile});
    (void)platform::removeFile(marker);
    auto started = platform::startWatched(to, {}, root_);
    if (started.err) {
      log_.error("Start new launcher failed", started.err, {{"path", to}});
      return putBack(started.err);
    }
    log_.info("Launcher restarted", {{"path", to}, {"workDir", root_}});
    auto up = waitForStart(*started.value);
    if (up.err) {
      log_.error("New launcher did not come up", up.err, {{"path", to}});
      return putBack(up.err);
    }
    log_.info("New launcher came up", {{"pid", std::to_string(up.value.Pid)}, {"version", up.value.Version}});
    mark(attempt::kStarted, "", up.value.Version);
    // The system's list of programs shows the version that now runs.
    if (Error err = updateUninstallEntryVersion(root_, up.value.Version)) {
      log_.error("Uninstall entry not updated", err, {{"version", up.value.Version}});
    }
    (void)platform::removeFile(backup_);
    (void)platform::removeFile(args_.from);
    (void)platform::removeFile(marker);
    return 0;
  }

  Error replace(const std::string& bytes) {
    Error err;
    for (int i = 0; i < defaultTimeouts().UpdaterReplaceAttempts; ++i) {
      if (i > 0) std::this_thread::sleep_for(defaultTimeouts().UpdaterReplacePause);
      err = platform::writeFileAtomic(args_.to, bytes, kExecutableMode);
      if (!err) return {};
    }
    return err;
  }

  // Until the new launcher's start-up has finished (its marker appears), it exits, or the time is up; a
  // launcher that hangs is ended so that the old one can take its place.
  Result<LauncherStarted> waitForStart(platform::WatchedProcess& launcher) {
    const auto deadline = std::chrono::steady_clock::now() + args_.waitStart;
    for (;;) {
      if (auto s = loadLauncherStarted(data_)) return {*s, {}};
      if (auto code = launcher.waitForExit(defaultTimeouts().UpdaterPoll)) {
        // It may have come up and ended between the two looks.
        if (auto s = loadLauncherStarted(data_)) return {*s, {}};
        return {{}, Error::New("the new launcher exited with code " + std::to_string(*code) + " before it came up")};
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        if (Error err = platform::terminatePID(launcher.pid())) log_.error("Ending the new launcher failed", err);
        (void)launcher.waitForExit(defaultTimeouts().UpdaterWaitForEnded);
        return {{},
                Error::New("the new launcher did not come up within " + std::to_string(args_.waitStart.count()) + "s")};
      }
    }
  }

  // The failure path once the launcher has exited: the old file back in its place, then started.
  int putBack(const Error& why) {
    // Recorded first: the launcher started below reads it to hold this file back.
    mark(attempt::kFailed, why.text());
    if (swapped_) {
      if (Error err = platform::renameReplace(backup_, args_.to)) {
        log_.error("Restore backup failed", err, {{"backup", backup_}});
      } else {
        log_.info("Backup restored", {{"to", args_.to}});
      }
    }
    (void)platform::removeFile(joinPath({data_, kLauncherStartedFile}));
    if (Error err = platform::startDetached(args_.to, {}, root_)) {
      log_.error("Start old launcher failed", err, {{"path", args_.to}});
    } else {
      log_.info("Old launcher started", {{"path", args_.to}});
    }
    return 1;
  }

  // Moves the attempt's record on; the record is kept even when the launcher wrote none.
  void mark(const char* state, std::string detail = "", std::string reportedVersion = "") {
    auto last = loadLauncherUpdateRecord(data_);
    LauncherUpdateRecord r = last.value.value_or(LauncherUpdateRecord{});
    r.State = state;
    r.Detail = std::move(detail);
    if (!reportedVersion.empty()) r.ReportedVersion = std::move(reportedVersion);
    if (Error err = saveLauncherUpdateRecord(data_, r)) {
      log_.error("Update record not written", err, {{"state", state}});
    }
  }

  UpdaterArgs args_;
  std::string root_, data_, backup_;
  UpdaterLog log_;
  bool swapped_ = false;
};

int run(int argc, char** argv) {
  auto args = parseUpdaterArgs(platform::programArguments(argc, argv));
  if (args.err) {
    std::fprintf(stderr, "updater: %s\n", args.err.text().c_str());
    return 2;
  }
  return Updater(std::move(args.value)).run();
}

}  // namespace
}  // namespace vessa

int main(int argc, char** argv) { return vessa::run(argc, argv); }
