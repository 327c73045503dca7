#pragma once

#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/paths.h"
#include "core/net/http_client.h"
#include "core/trust/file_index.h"
#include "core/trust/game_packs_manifest.h"

namespace vessa {

// A pack's file index whose bytes matched the signed index document, parsed and checked, with its text.
struct VerifiedIndex {
  FileIndex Index;
  std::string Text;
};

// The indexes of a manifest's packs, by pack name.
using PackIndexes = std::map<std::string, VerifiedIndex>;

// The indexes of a manifest's packs as they come, by pack name: each one's future holds the verified index,
// or why it is not used, once it is fetched and read. `done` ends when the last one is.
struct ComingIndexes {
  std::map<std::string, std::future<Result<VerifiedIndex>>> packs;
  std::future<void> done;
};

// Fetches the signed index document that lies beside the manifest at `manifestUrl` for the manifest's version,
// and checks its signature with the game key `publicKey` and that it is for that version; a failure there is
// the error, and a channel that publishes no document (404) gives no indexes and no error. Then, on threads of
// their own, fetches the index the document names for each of the manifest's packs (name and SHA-256) that
// `wanted` accepts (all when empty), each from an allowed host (`hosts`; empty: any), checks its size and
// SHA-256 against the document before parsing it, and refuses an index that describes another pack or size
// than the manifest's: a pack whose index fails is fetched whole. `client` and `ctx` serve until `done`.
[[nodiscard]] Result<ComingIndexes> fetchPackIndexes(HttpClient& client, const ContextPtr& ctx,
                                                     const std::string& manifestUrl, const GamePacksManifest& manifest,
                                                     const std::string& publicKey,
                                                     const std::vector<std::string>& hosts,
                                                     const std::function<bool(const GamePackItem&)>& wanted = {});

// The index of an installed pack is kept in the data folder beside the install records, named by the pack's
// SHA-256: the next update knows each installed file's hash from it without reading the game.
std::string installedIndexPath(const Paths& paths, const std::string& packSha256);
[[nodiscard]] Error saveInstalledIndex(const Paths& paths, const VerifiedIndex& index);
// The kept index of the pack `packSha256`, checked again as it is read; an error when there is none or it
// does not read (the caller then learns the files' hashes from the files).
[[nodiscard]] Result<FileIndex> loadInstalledIndex(const Paths& paths, const std::string& packSha256);
// Removes the kept indexes of every pack but `keep` (SHA-256s).
void removeInstalledIndexesExcept(const Paths& paths, const std::set<std::string>& keep);

}  // namespace vessa
