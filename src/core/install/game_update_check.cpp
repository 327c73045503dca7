#include "core/install/game_update_check.h"

#include <algorithm>

#include "base/checked_math.h"
#include "base/text_util.h"
#include "core/install/game_installer.h"
#include "core/install/pack_cache.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

// The bytes of `p` that are neither in the pack cache nor in a download that broke off.
std::int64_t bytesToDownload(const GamePackItem& p, const std::string& packCache) {
  const std::int64_t size = std::max<std::int64_t>(p.Size, 0);
  auto hash = normalizeSHA256Hex(p.SHA256);
  if (hash.err) return size;
  const std::string archive = joinPath({packCache, hash.value + ".zip"});
  auto cached = platform::statPath(archive);
  // Only the size is looked at: the update hashes a cached archive before it trusts it.
  if (!cached.err && !cached.value.isDir && cached.value.size > 0 && (size == 0 || cached.value.size == size)) {
    return 0;
  }
  return bytesLeftToDownload(archive, size);
}

}  // namespace

void writeJson(JsonWriter& w, const GameUpdateCheck& c) {
  w.beginObject();
  w.key("available").boolean(c.Available);
  w.key("version").string(c.Version);
  w.key("downloadBytes").number(c.DownloadBytes);
  w.key("note").string(c.Note);
  w.endObject();
}

GameUpdateCheck compareWithInstalled(const GamePacksManifest& m, const PacksApplied& records,
                                     const std::string& installedVersion, const std::string& packCache,
                                     const std::map<std::string, std::int64_t>& byRanges) {
  GameUpdateCheck out;
  const std::string version = trimSpace(m.Payload.Version);
  const std::string installed = trimSpace(installedVersion);
  if (!installed.empty() && CompareVersions(version, installed) < 0) return out;
  // The health of the game folder is left to the update itself: a check that logs would turn this quiet
  // look into a line in the event log at every start.
  auto work = chooseWorkList(m, records, false, [] { return true; });
  if (work.empty()) return out;
  out.Available = true;
  out.Version = version;
  for (const auto& p : work) {
    std::int64_t download = bytesToDownload(p, packCache);
    if (auto r = byRanges.find(p.Name); r != byRanges.end()) download = std::min(download, r->second);
    out.DownloadBytes = addSaturating(out.DownloadBytes, download);
    out.DiskBytes = addSaturating(out.DiskBytes, addSaturating(download, std::max<std::int64_t>(p.Size, 0)));
  }
  return out;
}

}  // namespace vessa
