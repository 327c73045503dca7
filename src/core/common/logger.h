#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/json_writer.h"
#include "base/log_meta.h"

namespace vessa {

using LogLevel = std::string;  // "debug", "info", "warn", "error"
using LogScope = std::string;  // "launcher", "mini_update", "process", "download"

// One structured log record; the same JSON goes to the log file and to the page.
struct LogEvent {
  std::int64_t Ts = 0;
  LogLevel Level;
  LogScope Scope;
  std::string Msg;
  std::string Detail;
  LogMeta Meta;
};

void writeJson(JsonWriter& w, const LogEvent& e);
std::string toJson(const LogEvent& e);

// A record stamped with the current time.
LogEvent newLogEvent(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta);

// Appends records to the JSON-lines log file. Each record is one open-append-flush-close under the lock,
// so lines from different threads never interleave and no handle stays open between records.
class Logger {
 public:
  explicit Logger(std::string path) : path_(std::move(path)) {}

  // Writes one line; every failure is silent (logging never fails its caller).
  void writeJSONLine(const LogEvent& e);

  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  const std::string path_;
};

}  // namespace vessa
