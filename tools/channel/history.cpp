/*
 * Keeps one JSON record per published version in a releases folder beside the manifests, and reads
 * the records back in version order. Writer and reader share one folder path and one naming rule,
 * version plus ".json", so recording a version again replaces its earlier record. Reading is
 * lenient: a folder that cannot be listed gives an empty list and a bad record is passed over,
 * while a failed write comes back as an error.
 */
#include "history.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "core/common/paths.h"
#include "core/trust/base64.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"

namespace vessa::channel {

std::string releasesDir(const std::string& channelDir, const std::string& channelName, const std::string& kind) {
  return joinPath({channelDir, "channels", channelName, kind, "releases"});
}

Error recordRelease(const std::string& channelDir, const std::string& channelName, const std::string& kind,
                    const Release& r) {
  const std::string dir = releasesDir(channelDir, channelName, kind);
  if (Error err = platform::makeDirAll(dir, 0755)) return wrap("mkdir " + dir, err);
  JsonWriter w(2);
  w.beginObject();
  w.key("version").string(r.Version);
  w.key("publicKey").string(r.PublicKey);
  w.key("publishedAt").number(r.PublishedAt);
  w.key("manifest").string(r.Manifest);
  w.endObject();
  const std::string path = joinPath({dir, r.Version + ".json"});
  if (Error err = platform::writeFileAtomic(path, w.str() + "\n")) return wrap("write " + path, err);
  return {};
}

std::vector<Release> readReleases(const std::string& channelDir, const std::string& channelName,
                                  const std::string& kind) {
  std::vector<Release> out;
  const std::string dir = releasesDir(channelDir, channelName, kind);
  auto entries = platform::readDirSorted(dir);
  if (entries.err) return out;
  for (const auto& e : entries.value) {
    // Six characters is ".json" with at least one before it. A half-written "1.4.0.json.tmp" does
    // not end in ".json", so it is passed over.
    if (e.isDir || e.name.size() < 6 || e.name.compare(e.name.size() - 5, 5, ".json") != 0) continue;
    auto text = platform::readWholeFile(joinPath({dir, e.name}));
    if (text.err) continue;
    Json j = parseJsonOrDiscarded(text.value);
    if (j.is_discarded() || !j.is_object()) continue;
    Release r;
    // Version and manifest are required; a record without a readable key or date is still
    // returned, with those fields empty or zero.
    if (decodeMember(j, "version", r.Version) || decodeMember(j, "manifest", r.Manifest)) continue;
    (void)decodeMember(j, "publicKey", r.PublicKey);
    (void)decodeMember(j, "publishedAt", r.PublishedAt);
    // A copy of 1.3.0's record saved as "1.4.0.json" is dropped here, so a version cannot appear
    // twice.
    if (r.Version + ".json" != e.name) continue;
    out.push_back(std::move(r));
  }
  // The folder listing is ordered by name, which puts 1.10.0 before 1.9.0; comparing as versions
  // puts it after.
  std::sort(out.begin(), out.end(),
            [](const Release& a, const Release& b) { return CompareVersions(a.Version, b.Version) < 0; });
  return out;
}

std::vector<std::string> channelNames(const std::string& channelDir) {
  std::vector<std::string> out;
  auto entries = platform::readDirSorted(joinPath({channelDir, "channels"}));
  if (entries.err) return out;
  for (const auto& e : entries.value) {
    if (e.isDir) out.push_back(e.name);
  }
  return out;
}

std::string keyFingerprint(const std::string& publicKeyBase64) {
  auto raw = base64Decode(publicKeyBase64);
  if (raw.err || raw.value.empty()) return "";
  return "SHA256:" + sha256Hex(raw.value).substr(0, 16);
}

}  // namespace vessa::channel
