/*
 * Fetches the file indexes of a manifest's packs and keeps those of installed packs on disk. Each
 * step vouches for the next: the document's signature is checked first, its sizes and hashes then
 * admit an index text, and only an admitted text is parsed and compared with the manifest's pack.
 * A failure of the document is returned at once, while that of a single index travels in its
 * pack's future. Kept copies are named by pack hash, so saving, loading and pruning find them
 * without a separate list.
 */
#include "core/install/pack_indexes.h"

#include <algorithm>
#include <future>
#include <thread>

#include "base/text_util.h"
#include "core/common/update_errors.h"
#include "core/net/range_fetch.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr char kIndexFolder[] = "pack_indexes";
constexpr char kIndexSuffix[] = ".index.json";

// A version goes into the document's address as it stands, so it may only hold what a version is made of.
bool plainVersion(const std::string& v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    // "1.2.0-rc+5" passes, while a slash, a percent sign or a space fails and so cannot reshape
    // the address.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+')) {
      return false;
    }
  }
  return true;
}

// The bytes of one pack's index, checked against the signed document before any of them is parsed.
Result<std::string> fetchIndexText(HttpClient& client, const ContextPtr& ctx, const GamePackItem& pack,
                                   const FileIndexRef& ref, const std::vector<std::string>& hosts) {
  if (!hosts.empty() && !isAllowedHost(trimSpace(ref.URL), hosts)) {
    return {{}, Error::WithCause("file index host not allowed: " + ref.URL, errHostNotAllowed())};
  }
  // Checked before the fetch, because this size is also the limit handed to it.
  if (ref.Size <= 0 || ref.Size > kFileIndexMaxBytes) {
    return {{}, Error::New("file index of " + pack.Name + ": size out of range")};
  }
  auto text = fetchSmallFile(client, ctx, trimSpace(ref.URL), ref.Size);
  if (text.err) return {{}, wrap("file index of " + pack.Name, text.err)};
  if (static_cast<std::int64_t>(text.value.size()) != ref.Size ||
      sha256Hex(text.value) != toLowerAscii(trimSpace(ref.SHA256))) {
    return {{}, Error::New("file index of " + pack.Name + ": size or sha256 differs from the signed document")};
  }
  return text;
}

// A fetched index read and checked, which must describe the manifest's very pack.
Result<VerifiedIndex> parseVerifiedIndex(std::string text, const GamePackItem& pack, const std::string& sha) {
  VerifiedIndex v;
  if (Error err = parseFileIndex(text, v.Index)) return {{}, wrap("file index of " + pack.Name, err)};
  // `sha` must come trimmed and in lower case, as fetchPackIndexes prepares it, since the hashes
  // are compared as text.
  if (v.Index.PackSHA256 != sha || v.Index.PackSize != pack.Size) {
    return {{}, Error::New("file index of " + pack.Name + " describes another pack")};
  }
  // Kept as fetched, so that saveInstalledIndex writes the same bytes that were hashed.
  v.Text = std::move(text);
  return {std::move(v), {}};
}

}  // namespace

Result<ComingIndexes> fetchPackIndexes(HttpClient& client, const ContextPtr& ctx, const std::string& manifestUrl,
                                       const GamePacksManifest& manifest, const std::string& publicKey,
                                       const std::vector<std::string>& hosts,
                                       const std::function<bool(const GamePackItem&)>& wanted) {
  const std::string version = trimSpace(manifest.Payload.Version);
  if (!plainVersion(version)) return {{}, Error::New("no index document for the version \"" + version + "\"")};
  const std::string docUrl = fileIndexDocumentPath(manifestUrl, version);
  if (docUrl.empty()) return {{}, Error::New("no index document beside " + manifestUrl)};
  auto text = fetchSmallFile(client, ctx, docUrl, kIndexDocumentMaxBytes);
  if (text.err) {
    // `done` is not a valid future in this empty result, so a caller must test valid() before
    // waiting on it.
    if (is(text.err, errNotFound())) return {ComingIndexes{}, {}};
    return {{}, wrap("index document", text.err)};
  }
  FileIndexDocument doc;
  if (Error err = parseFileIndexDocument(text.value, doc)) return {{}, err};
  if (Error err = doc.Verify(publicKey)) return {{}, wrap("index document signature invalid", err)};
  // A signature also holds for a document of another version, so the version is compared
  // separately.
  if (doc.Payload.Version != version) {
    return {{}, Error::New("index document is for version " + doc.Payload.Version + ", not " + version)};
  }
  // Jobs own copies of what they need, because `doc` ends with this function while the thread may
  // still be running.
  struct Job {
    GamePackItem pack;
    FileIndexRef ref;
    std::string sha;
    std::promise<Result<VerifiedIndex>> read;
  };
  auto jobs = std::make_shared<std::vector<Job>>();
  ComingIndexes out;
  for (const GamePackItem& pack : manifest.Payload.Packs) {
    if (wanted && !wanted(pack)) continue;
    const std::string sha = toLowerAscii(trimSpace(pack.SHA256));
    const FileIndexRef* ref = nullptr;
    for (const FileIndexRef& r : doc.Payload.Packs) {
      if (r.Pack == pack.Name && r.PackSHA256 == sha) ref = &r;
    }
    // A second pack of the same name is passed over, as the map has room for one future per name.
    if (!ref || out.packs.count(pack.Name)) continue;  // this pack is fetched whole
    jobs->push_back({pack, *ref, sha, {}});
    out.packs.emplace(pack.Name, jobs->back().read.get_future());
  }
  // The indexes are fetched one after another, and each is parsed on a thread of its own while the next one
  // is fetched (a 20,000-file pack's index takes longer to read than to fetch).
  out.done = std::async(std::launch::async, [&client, ctx, hosts, jobs] {
    // hardware_concurrency() may return 0, which becomes 1; 16 cores give 4.
    const std::size_t parsers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::future<void>> parsing;
    std::size_t waited = 0;  // parses before this one have ended
    for (Job& job : *jobs) {
      auto text = fetchIndexText(client, ctx, job.pack, job.ref, hosts);
      if (text.err) {
        // The promise is filled on failure too, or whoever waits for this pack would not get the
        // reason.
        job.read.set_value({{}, text.err});
        continue;
      }
      // With 4 parsers and 4 parses begun, the fifth text waits here for parsing[0], then `waited`
      // is 1 and 3 count as running. This bounds the threads and the texts held in memory.
      for (; parsing.size() - waited >= parsers; ++waited) parsing[waited].wait();
      parsing.push_back(std::async(std::launch::async, [&job, text = std::move(text.value)]() mutable {
        job.read.set_value(parseVerifiedIndex(std::move(text), job.pack, job.sha));
      }));
    }
    // The parses refer to elements of `jobs`, so this task must outlast them.
    for (auto& p : parsing) p.wait();
  });
  // Dropping the result blocks until the fetches end, because a future from std::async waits in
  // its destructor.
  return {std::move(out), {}};
}

std::string installedIndexPath(const Paths& paths, const std::string& packSha256) {
  return joinPath({paths.Data, kIndexFolder, toLowerAscii(packSha256) + kIndexSuffix});
}

Error saveInstalledIndex(const Paths& paths, const VerifiedIndex& index) {
  const std::string path = installedIndexPath(paths, index.Index.PackSHA256);
  if (Error err = platform::makeDirAll(dirName(path), 0755)) return err;
  return platform::writeFileAtomic(path, index.Text);
}

Result<FileIndex> loadInstalledIndex(const Paths& paths, const std::string& packSha256) {
  // Normalized before it becomes part of a file name and is compared below.
  auto normalized = normalizeSHA256Hex(packSha256);
  if (normalized.err) return {{}, normalized.err};
  auto text = platform::readWholeFile(installedIndexPath(paths, normalized.value), nullptr, kFileIndexMaxBytes);
  if (text.err) return {{}, text.err};
  FileIndex index;
  if (Error err = parseFileIndex(text.value, index)) return {{}, err};
  // The file's name alone proves nothing about its content, so the hash inside must agree.
  if (index.PackSHA256 != normalized.value) return {{}, Error::New("kept file index describes another pack")};
  return {std::move(index), {}};
}

void removeInstalledIndexesExcept(const Paths& paths, const std::set<std::string>& keep) {
  const std::string dir = joinPath({paths.Data, kIndexFolder});
  auto entries = platform::readDirSorted(dir);
  if (entries.err) return;
  for (const auto& e : entries.value) {
    // The suffix is tested first, so the subtraction cannot wrap; sizeof counts the closing zero,
    // hence 12 - 1 = 11 characters cut. Files without the suffix are removed as well, and `keep`
    // must hold lower-case hashes to match the saved names.
    const bool kept = std::string_view(e.name).ends_with(kIndexSuffix) &&
                      keep.count(e.name.substr(0, e.name.size() - (sizeof kIndexSuffix - 1)));
    if (!kept) (void)platform::removeAll(joinPath({dir, e.name}));
  }
}

}  // namespace vessa
