#include "core/install/install_records.h"

#include "base/clock.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/app/state_limits.h"
#include "platform/file_system.h"

namespace vessa {

std::string encodePacksApplied(const PacksApplied& records) {
  JsonWriter w(2);
  w.beginObject();
  for (const auto& [name, rec] : records) {
    w.key(name).beginObject();
    w.key("sha256").string(rec.SHA256);
    w.key("appliedAt").number(rec.AppliedAt);
    w.endObject();
  }
  w.endObject();
  return w.take();
}

std::string encodeGameVersion(const GameVersionInfo& info) {
  JsonWriter w(2);
  w.beginObject().key("version").string(info.Version).key("updatedAt").number(info.UpdatedAt).endObject();
  return w.take();
}

PacksApplied decodePacksApplied(const std::string& text) {
  PacksApplied out;
  Json j = parseJsonOrDiscarded(text);
  if (j.is_discarded() || !j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    appliedPack rec;
    if (it.value().is_object()) {
      (void)decodeMember(it.value(), "sha256", rec.SHA256);
      (void)decodeMember(it.value(), "appliedAt", rec.AppliedAt);
    }
    out[it.key()] = std::move(rec);
  }
  return out;
}

Result<PacksApplied> App::loadPacksApplied() {
  if (vessa::Error err = ensurePaths()) return {{}, err};
  bool notFound = false;
  auto text = platform::readWholeFile(packsAppliedPath(), &notFound, kInstallRecordsMaxBytes);
  if (text.err) return {{}, notFound ? vessa::Error() : text.err};
  return {decodePacksApplied(text.value), {}};
}

vessa::Error App::savePacksApplied(const PacksApplied& records) {
  if (vessa::Error err = ensurePaths()) return err;
  return platform::writeFileAtomic(packsAppliedPath(), encodePacksApplied(records));
}

vessa::Error App::ensurePathsKeepingRecord() {
  if (!GetPaths().Root.empty()) return {};
  auto resolved = resolver_();
  if (resolved.err) return resolved.err;
  (void)resolved.value.Ensure();  // the folders are made by the write below if this fails
  storePaths(resolved.value);
  return {};
}

vessa::Error App::WriteGameVersion(std::string version) {
  if (vessa::Error err = ensurePathsKeepingRecord()) return err;
  return platform::writeFileAtomic(gameVersionPath(), encodeGameVersion({std::move(version), unixMillisNow()}));
}

Result<std::string> App::ReadGameVersion() {
  if (vessa::Error err = ensurePathsKeepingRecord()) return {{}, err};
  bool notFound = false;
  auto text = platform::readWholeFile(gameVersionPath(), &notFound, kSmallStateFileMaxBytes);
  if (text.err) return {{}, notFound ? vessa::Error() : text.err};
  auto j = parseJson(text.value);
  if (j.err) return {{}, j.err};
  std::string version;
  if (!j.value.is_object() && !j.value.is_null()) {
    return {{}, Error::New("cannot decode " + describeJson(j.value) + " into the game version record")};
  }
  if (vessa::Error err = decodeMember(j.value, "version", version)) return {{}, err};
  return {version, {}};
}

}  // namespace vessa

namespace vessa {

void App::refreshInstalledVersion() {
  auto version = ReadGameVersion();
  bool changed = false;
  {
    std::lock_guard lock(statusMu_);
    const std::string now = version.err ? std::string() : trimSpace(version.value);
    changed = now != installedVersion_;
    installedVersion_ = now;
  }
  // The record already out may name the version before the run; the page must not keep it.
  if (changed && status_.load()) republishStatus();
}

}  // namespace vessa
