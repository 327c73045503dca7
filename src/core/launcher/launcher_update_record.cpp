/*
 * Reads and writes the two small JSON files through which the launcher and the updater follow one
 * update across the restart. The update record is encoded and decoded field by field, and saving
 * it stamps the time from which a failed file's pause is counted. The started marker is written
 * only when the record says that a swapped launcher is awaited. Reads are limited in size, and a
 * missing record is reported apart from a damaged one.
 */
#include "core/launcher/launcher_update_record.h"

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "core/common/paths.h"
#include "core/common/state_limits.h"
#include "platform/file_system.h"
#include "platform/self_process.h"

namespace vessa {

namespace {

void member(JsonWriter& w, std::string_view name, const std::string& value) {
  if (!value.empty()) w.key(name).string(value);
}

}  // namespace

std::string encodeLauncherUpdateRecord(const LauncherUpdateRecord& r) {
  JsonWriter w(2);
  w.beginObject();
  member(w, "version", r.Version);
  member(w, "launcherSha256", r.LauncherSHA256);
  member(w, "fromVersion", r.FromVersion);
  member(w, "state", r.State);
  member(w, "detail", r.Detail);
  member(w, "reportedVersion", r.ReportedVersion);
  w.key("updatedAt").number(r.UpdatedAt);
  w.endObject();
  return w.take();
}

// Fills a local record and moves it out only once every member has decoded, so `out` keeps its old
// content on failure.
Error decodeLauncherUpdateRecord(std::string_view text, LauncherUpdateRecord& out) {
  auto j = parseJson(text);
  if (j.err) return j.err;
  if (!j.value.is_object()) return Error::New("cannot decode " + describeJson(j.value) + " into the update record");
  LauncherUpdateRecord r;
  // The first entry spells out its type so that the braced ones after it can take the same type.
  for (auto [name, field] : {std::pair<const char*, std::string*>{"version", &r.Version},
                             {"launcherSha256", &r.LauncherSHA256},
                             {"fromVersion", &r.FromVersion},
                             {"state", &r.State},
                             {"detail", &r.Detail},
                             {"reportedVersion", &r.ReportedVersion}}) {
    if (Error err = decodeMember(j.value, name, *field)) return err;
  }
  if (Error err = decodeMember(j.value, "updatedAt", r.UpdatedAt)) return err;
  out = std::move(r);
  return {};
}

Result<std::optional<LauncherUpdateRecord>> loadLauncherUpdateRecord(const std::string& dataDir) {
  const std::string path = joinPath({dataDir, kLauncherUpdateRecordFile});
  bool notFound = false;
  auto text = platform::readWholeFile(path, &notFound, kSmallStateFileMaxBytes);
  // A missing file is the normal state before the first update, so it gives neither a value nor an
  // error; other read failures carry the path.
  if (text.err) return {{}, notFound ? Error() : wrap(path, text.err)};
  LauncherUpdateRecord r;
  if (Error err = decodeLauncherUpdateRecord(text.value, r)) return {{}, wrap(path, err)};
  return {std::move(r), {}};
}

// Takes the record by value, so the time stamp goes into the copy and the caller's record keeps
// its old UpdatedAt. Saving one record twice, as handOver does after a failed start, therefore
// stamps each write afresh.
Error saveLauncherUpdateRecord(const std::string& dataDir, LauncherUpdateRecord r) {
  r.UpdatedAt = unixMillisNow();
  return platform::writeFileAtomic(joinPath({dataDir, kLauncherUpdateRecordFile}), encodeLauncherUpdateRecord(r));
}

Error noteLauncherCameUp(const std::string& dataDir, std::string_view version) {
  auto last = loadLauncherUpdateRecord(dataDir);
  if (last.err) return last.err;
  // With handed_over, started or failed in the record, nobody is waiting for this launcher, and no
  // marker is written.
  if (!last.value || last.value->State != attempt::kReplaced) return {};
  JsonWriter w(2);
  w.beginObject().key("pid").number(platform::currentPid()).key("version").string(version).endObject();
  return platform::writeFileAtomic(joinPath({dataDir, kLauncherStartedFile}), w.str());
}

// Missing, oversized, malformed and wrongly typed markers all come back as no value, so a caller
// cannot tell them apart and sees just that no usable report exists.
std::optional<LauncherStarted> loadLauncherStarted(const std::string& dataDir) {
  auto text = platform::readWholeFile(joinPath({dataDir, kLauncherStartedFile}), nullptr, kSmallStateFileMaxBytes);
  if (text.err) return std::nullopt;
  auto j = parseJson(text.value);
  if (j.err || !j.value.is_object()) return std::nullopt;
  LauncherStarted s;
  if (decodeMember(j.value, "pid", s.Pid) || decodeMember(j.value, "version", s.Version)) return std::nullopt;
  return s;
}

}  // namespace vessa
