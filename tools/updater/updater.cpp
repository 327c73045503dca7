// The updater installed beside the launcher as "updater.exe":
//   updater.exe --from NEW --to CURRENT --restart
// waits for the running launcher (CURRENT) to exit, puts NEW in its place in one step (keeping the old
// file as a backup until the new one has started), starts the launcher again from its folder, and
// writes what it did as JSON lines to data/logs/updater.log under the launcher's folder.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/app/logger.h"
#include "core/app/paths.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/self_process.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitForLauncher = 30s;
constexpr unsigned kExecutableMode = 0755;

struct Args {
  std::string from, to;
  bool restart = false;
};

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

Result<Args> parseArgs(const std::vector<std::string>& argv) {
  Args a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if ((arg == "--from" || arg == "--to") && i + 1 < argv.size()) {
      (arg == "--from" ? a.from : a.to) = argv[++i];
    } else if (arg == "--restart") {
      a.restart = true;
    } else {
      return {{}, Error::New("unknown argument: " + arg)};
    }
  }
  if (a.from.empty() || a.to.empty()) return {{}, Error::New("usage: updater.exe --from NEW --to CURRENT [--restart]")};
  return {a, {}};
}

Error requireFile(const std::string& path) {
  auto info = platform::statPath(path);
  if (info.err) return wrap(path, info.err);
  if (!info.value.isRegular) return Error::New(path + ": not a file");
  return {};
}

// Waits until no process runs the launcher's file.
Error waitForLauncherExit(const std::string& launcher) {
  auto deadline = std::chrono::steady_clock::now() + kWaitForLauncher;
  for (;;) {
    auto running = platform::findPIDsByExecutablePath(launcher);
    if (running.err) return running.err;
    if (running.value.empty()) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error::New("launcher still running after " + std::to_string(kWaitForLauncher.count()) + "s");
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Copies `from` next to `to` and flushes it, so the final step is a rename within one folder.
Result<std::string> stageBeside(const std::string& from, const std::string& to) {
  std::string staged = to + ".new";
  (void)platform::removeFile(staged);
  auto in = platform::File::open(from, platform::File::Mode::Read);
  if (in.err) return {{}, in.err};
  auto out = platform::File::open(staged, platform::File::Mode::WriteTruncate, kExecutableMode);
  if (out.err) return {{}, out.err};
  Error err = out.value.copyFrom(in.value);
  if (!err) err = out.value.sync();
  Error closed = out.value.close();
  if (err || closed) {
    (void)platform::removeFile(staged);
    return {{}, err ? err : closed};
  }
  return {staged, {}};
}

int run(int argc, char** argv) {
  auto args = parseArgs(platform::programArguments(argc, argv));
  if (args.err) {
    std::fprintf(stderr, "updater: %s\n", args.err.text().c_str());
    return 2;
  }
  const std::string to = args.value.to, from = args.value.from;
  const std::string root = dirName(to);
  UpdaterLog log(root);
  log.info("Updater started", {{"from", from}, {"to", to}, {"restart", args.value.restart ? "yes" : "no"}});

  for (const auto& p : {from, to}) {
    if (Error err = requireFile(p)) {
      log.error("Refused path", err, {{"path", p}});
      return 1;
    }
  }
  if (Error err = waitForLauncherExit(to)) {
    log.error("Launcher did not exit", err, {{"to", to}});
    return 1;
  }
  log.info("Launcher exited", {{"to", to}});

  // The new file is first copied beside the old one (same folder, same file system), so the swap below
  // is one rename: the launcher's path holds the old or the new file at every instant.
  auto staged = stageBeside(from, to);
  if (staged.err) {
    log.error("Copy new launcher failed", staged.err, {{"from", from}});
    return 1;
  }
  const std::string backup = to + ".old";
  (void)platform::removeFile(backup);
  if (Error err = platform::copyFileKeepingMode(to, backup)) {
    log.error("Backup failed", err, {{"backup", backup}});
    (void)platform::removeFile(staged.value);
    return 1;
  }
  if (Error err = platform::renameReplace(staged.value, to)) {
    log.error("Replace failed", err, {{"to", to}});
    (void)platform::removeFile(staged.value);
    (void)platform::removeFile(backup);
    return 1;
  }
  log.info("Launcher replaced", {{"to", to}, {"backup", backup}});
  (void)platform::removeFile(from);

  if (!args.value.restart) {
    (void)platform::removeFile(backup);
    return 0;
  }
  if (Error err = platform::startDetached(to, {}, root)) {
    log.error("Start new launcher failed", err, {{"path", to}});
    if (Error restore = platform::renameReplace(backup, to)) {
      log.error("Restore backup failed", restore, {{"backup", backup}});
      return 1;
    }
    log.info("Backup restored", {{"to", to}});
    if (Error again = platform::startDetached(to, {}, root))
      log.error("Start old launcher failed", again, {{"path", to}});
    return 1;
  }
  log.info("Launcher restarted", {{"path", to}, {"workDir", root}});
  (void)platform::removeFile(backup);
  return 0;
}

}  // namespace
}  // namespace vessa

int main(int argc, char** argv) { return vessa::run(argc, argv); }
