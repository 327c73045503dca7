#include "base/clock.h"
#include "core/app/app.h"

namespace vessa {

void App::ensureLogger() {
  if (logger_.load()) return;
  // Unresolved folders give a path relative to the working folder; it stays for the rest of the run.
  auto fresh = std::make_shared<Logger>(logsPath());
  std::shared_ptr<Logger> expected;
  logger_.compare_exchange_strong(expected, fresh);
}

void App::Log(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  ensureLogger();
  LogEvent e = newLogEvent(std::move(level), std::move(scope), std::move(msg), std::move(detail), std::move(meta));
  if (auto logger = logger_.load()) logger->writeJSONLine(e);
  emit("log", toJson(e));
}

void App::Debug(LogScope scope, std::string msg, LogMeta meta) {
  Log("debug", std::move(scope), std::move(msg), "", std::move(meta));
}

void App::Info(LogScope scope, std::string msg, LogMeta meta) {
  Log("info", std::move(scope), std::move(msg), "", std::move(meta));
}

void App::Warn(LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  Log("warn", std::move(scope), std::move(msg), std::move(detail), std::move(meta));
}

void App::Error(LogScope scope, std::string msg, const vessa::Error& err, LogMeta meta) {
  Log("error", std::move(scope), std::move(msg), err.text(), std::move(meta));
}

void App::LogBoot() {
  LogMeta meta;
  meta["version"] = kLauncherVersion;
  meta["ts"] = rfc3339LocalNow();
  Log("info", "launcher", "Launcher started", "", std::move(meta));
}

}  // namespace vessa
