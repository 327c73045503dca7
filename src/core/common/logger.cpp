#include "core/common/logger.h"

#include "base/clock.h"
#include "core/common/paths.h"
#include "platform/file_system.h"

namespace vessa {

void writeJson(JsonWriter& w, const LogEvent& e) {
  w.beginObject();
  w.key("ts").number(e.Ts);
  w.key("level").string(e.Level);
  w.key("scope").string(e.Scope);
  w.key("msg").string(e.Msg);
  if (!e.Detail.empty()) w.key("detail").string(e.Detail);
  if (!e.Meta.empty()) w.key("meta").stringMap(e.Meta);
  w.endObject();
}

std::string toJson(const LogEvent& e) {
  JsonWriter w;
  writeJson(w, e);
  return w.take();
}

LogEvent newLogEvent(LogLevel level, LogScope scope, std::string msg, std::string detail, LogMeta meta) {
  return LogEvent{unixMillisNow(), std::move(level),  std::move(scope),
                  std::move(msg),  std::move(detail), std::move(meta)};
}

void Logger::writeJSONLine(const LogEvent& e) {
  if (path_.empty()) return;
  // The folder may have been deleted while the launcher runs; making it again is cheap. A link put in its
  // place is removed rather than followed, so the log never lands outside the launcher's folders.
  const std::string dir = dirName(path_);
  if (platform::isSymbolicLink(dir)) (void)platform::removeSymbolicLink(dir);
  (void)platform::makeDirAll(dir, 0755);
  std::lock_guard lock(mu_);
  auto file = platform::File::open(path_, platform::File::Mode::WriteAppend, 0644);
  if (file.err) return;
  std::string line = toJson(e);
  line += '\n';
  (void)file.value.writeAll(line);  // one write call for the whole line
  (void)file.value.sync();
  (void)file.value.close();
}

}  // namespace vessa
