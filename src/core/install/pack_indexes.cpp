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
  if (v.Index.PackSHA256 != sha || v.Index.PackSize != pack.Size) {
    return {{}, Error::New("file index of " + pack.Name + " describes another pack")};
  }
  v.Text = std::move(text);
  return {std::move(v), {}};
}

}  // namespace

Result<PackIndexes> fetchPackIndexes(HttpClient& client, const ContextPtr& ctx, const std::string& manifestUrl,
                                     const GamePacksManifest& manifest, const std::string& publicKey,
                                     const std::vector<std::string>& hosts,
                                     const std::function<bool(const GamePackItem&)>& wanted,
                                     const std::function<void()>& onSigned) {
  const std::string version = trimSpace(manifest.Payload.Version);
  if (!plainVersion(version)) return {{}, Error::New("no index document for the version \"" + version + "\"")};
  const std::string docUrl = fileIndexDocumentPath(manifestUrl, version);
  if (docUrl.empty()) return {{}, Error::New("no index document beside " + manifestUrl)};
  auto text = fetchSmallFile(client, ctx, docUrl, kIndexDocumentMaxBytes);
  if (text.err) {
    if (is(text.err, errNotFound())) return {PackIndexes{}, {}};
    return {{}, wrap("index document", text.err)};
  }
  FileIndexDocument doc;
  if (Error err = parseFileIndexDocument(text.value, doc)) return {{}, err};
  if (Error err = doc.Verify(publicKey)) return {{}, wrap("index document signature invalid", err)};
  if (doc.Payload.Version != version) {
    return {{}, Error::New("index document is for version " + doc.Payload.Version + ", not " + version)};
  }
  if (onSigned) onSigned();
  // Each index is parsed on a thread of its own while the next one is fetched (a 20,000-file pack's index
  // takes longer to read than to fetch); the first failure in the packs' order is the one returned.
  struct Pending {
    std::string pack;
    std::future<Result<VerifiedIndex>> parsed;
  };
  std::vector<Pending> pending;
  const std::size_t parsers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::size_t waited = 0;  // pending parses before this one have ended
  auto collect = [&](PackIndexes& out) -> Error {
    Error first;
    for (auto& p : pending) {
      auto v = p.parsed.get();
      if (!first && v.err) first = v.err;
      if (!v.err) out.emplace(p.pack, std::move(v.value));
    }
    pending.clear();
    waited = 0;
    return first;
  };
  PackIndexes out;
  for (const GamePackItem& pack : manifest.Payload.Packs) {
    if (wanted && !wanted(pack)) continue;
    const std::string sha = toLowerAscii(trimSpace(pack.SHA256));
    const FileIndexRef* ref = nullptr;
    for (const FileIndexRef& r : doc.Payload.Packs) {
      if (r.Pack == pack.Name && r.PackSHA256 == sha) ref = &r;
    }
    if (!ref) continue;  // this pack is fetched whole
    auto text = fetchIndexText(client, ctx, pack, *ref, hosts);
    if (text.err) {
      if (Error earlier = collect(out)) return {{}, earlier};
      return {{}, text.err};
    }
    for (; pending.size() - waited >= parsers; ++waited) pending[waited].parsed.wait();
    pending.push_back({pack.Name, std::async(std::launch::async, [text = std::move(text.value), pack, sha]() mutable {
                         return parseVerifiedIndex(std::move(text), pack, sha);
                       })});
  }
  if (Error err = collect(out)) return {{}, err};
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
  auto normalized = normalizeSHA256Hex(packSha256);
  if (normalized.err) return {{}, normalized.err};
  auto text = platform::readWholeFile(installedIndexPath(paths, normalized.value), nullptr, kFileIndexMaxBytes);
  if (text.err) return {{}, text.err};
  FileIndex index;
  if (Error err = parseFileIndex(text.value, index)) return {{}, err};
  if (index.PackSHA256 != normalized.value) return {{}, Error::New("kept file index describes another pack")};
  return {std::move(index), {}};
}

void removeInstalledIndexesExcept(const Paths& paths, const std::set<std::string>& keep) {
  const std::string dir = joinPath({paths.Data, kIndexFolder});
  auto entries = platform::readDirSorted(dir);
  if (entries.err) return;
  for (const auto& e : entries.value) {
    const bool kept = std::string_view(e.name).ends_with(kIndexSuffix) &&
                      keep.count(e.name.substr(0, e.name.size() - (sizeof kIndexSuffix - 1)));
    if (!kept) (void)platform::removeAll(joinPath({dir, e.name}));
  }
}

}  // namespace vessa
