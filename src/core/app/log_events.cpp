#include <cstdio>

#include "base/clock.h"
#include "core/app/app.h"

namespace vessa {

namespace {

bool knownLevel(std::string_view level) {
  return level == "debug" || level == "info" || level == "warn" || level == "error";
}

}  // namespace

void App::ensureLogger() {
  if (logger_.load()) return;
  // No log file until the folders are resolved: a path made of empty folders would put a "logs" folder into
  // whatever the working folder is. A later record makes the logger once they are.
  if (GetPaths().Data.empty()) return;
  auto fresh = std::make_shared<Logger>(logsPath());
  std::shared_ptr<Logger> expected;
  logger_.compare_exchange_strong(expected, fresh);
}

void App::Log(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  ensureLogger();
  LogEvent e = newLogEvent(std::move(level), std::move(scope), std::move(msg), std::move(detail), std::move(meta));
  std::string line = toJson(e);
  if (auto logger = logger_.load()) {
    logger->writeJSONLine(e);
  } else {
    // Before the folders are known the record still reaches someone: a terminal, or whoever started us.
    std::string withNewline = line + "\n";
    std::fwrite(withNewline.data(), 1, withNewline.size(), stderr);
  }
  emit("log", line);
}

vessa::Error App::LogFromPage(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  // The page's records are read by the Logs page's filters and by people: a level outside the four would be
  // a record nobody finds.
  if (!knownLevel(level)) {
    return vessa::Error::New("unknown log level \"" + level + "\": use debug, info, warn or error");
  }
  Log(std::move(level), std::move(scope), std::move(msg), std::move(detail), std::move(meta));
  return {};
}

void App::LogDebug(LogScope scope, std::string msg, LogMeta meta) {
  Log("debug", std::move(scope), std::move(msg), "", std::move(meta));
}

void App::LogInfo(LogScope scope, std::string msg, LogMeta meta) {
  Log("info", std::move(scope), std::move(msg), "", std::move(meta));
}

void App::LogWarn(LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  Log("warn", std::move(scope), std::move(msg), std::move(detail), std::move(meta));
}

void App::LogError(LogScope scope, std::string msg, const vessa::Error& err, LogMeta meta) {
  Log("error", std::move(scope), std::move(msg), err.text(), std::move(meta));
}

void App::LogBoot() {
  LogMeta meta;
  meta["version"] = kLauncherVersion;
  meta["ts"] = rfc3339LocalNow();
  Log("info", "launcher", "Launcher started", "", std::move(meta));
}

}  // namespace vessa
