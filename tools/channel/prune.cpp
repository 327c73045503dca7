/*
 * Frees channel space by deleting what no kept release or current manifest names. pruneChannel
 * takes the channel lock, has keepNamedBy collect hashes and stale records for each channel and
 * kind into one Kept, and only then lets unnamedFiles compare the folders against it. Once the
 * caller's confirm agrees, removeUnnamed deletes; a dry run stops short of both. A hash missing
 * from Kept means a deleted file, so a current manifest that exists but cannot be read ends the
 * run before anything is removed.
 */
#include <set>
#include <string>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "channel_layout.h"
#include "channel_lock.h"
#include "commands.h"
#include "core/common/paths.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "history.h"
#include "pack_index.h"
#include "platform/file_system.h"

namespace vessa::channel {

namespace {

// The hashes of the files a manifest names.
void namedBy(const std::string& text, std::set<std::string>& packs, std::set<std::string>& programs) {
  GamePacksManifest g;
  // A text counts as a game manifest only if it parses and lists a pack; otherwise it is tried as
  // a launcher manifest.
  if (!parseGamePacksManifest(text, g) && !g.Payload.Packs.empty()) {
    // Trimmed and lower-cased because unnamedFiles compares these hashes with file names exactly.
    for (const auto& p : g.Payload.Packs) packs.insert(toLowerAscii(trimSpace(p.SHA256)));
    return;
  }
  MiniManifest m;
  if (!parseMiniManifest(text, m)) {
    programs.insert(toLowerAscii(trimSpace(m.Payload.LauncherSHA256)));
    if (!m.Payload.UpdaterSHA256.empty()) programs.insert(toLowerAscii(trimSpace(m.Payload.UpdaterSHA256)));
  }
}

// Adds up a file or a folder tree; a path that cannot be read counts as 0, which only affects the
// reported figure.
std::int64_t sizeBelow(const std::string& path) {
  auto info = platform::statPath(path);
  if (info.err) return 0;
  if (!info.value.isDir) return info.value.size;
  std::int64_t total = 0;
  auto entries = platform::readDirSorted(path);
  if (entries.err) return 0;
  for (const auto& e : entries.value) total += sizeBelow(joinPath({path, e.name}));
  return total;
}

// What must stay: every file that a current manifest or a kept release of any channel names; and the release
// records beyond the kept ones.
struct Kept {
  std::set<std::string> packs;
  std::set<std::string> programs;
  std::vector<std::string> staleRecords;
};

// Adds what one kind of manifest of the channel `name` keeps.
Error keepNamedBy(const PruneOptions& o, const std::string& name, const std::string& kind, Kept& kept) {
  // "launcher/" is 9 characters: "launcher/linux" gives "linux", while "game" and "launcher" give
  // an empty name.
  const std::string os = startsWith(kind, "launcher/") ? kind.substr(9) : "";
  const std::string current =
      joinPath({o.Channel, kind == "game" ? gameManifestRel(name) : launcherManifestRel(name, os)});
  bool notFound = false;
  auto text = platform::readWholeFile(current, &notFound);
  // A missing manifest is normal, as a channel need not have every kind. Any other read error must
  // stop the prune, or the files it names could look unused.
  if (text.err && !notFound) return wrap("read " + current, text.err);
  if (!text.err) namedBy(text.value, kept.packs, kept.programs);
  const auto releases = readReleases(o.Channel, name, kind);
  // Keeps the last `Keep` entries: with 5 releases and Keep 2, first is 3, so 0 to 2 are stale.
  // The size test stops the unsigned subtraction from wrapping when there are fewer.
  const std::size_t first = releases.size() > static_cast<std::size_t>(o.Keep) ? releases.size() - o.Keep : 0;
  for (std::size_t i = 0; i < releases.size(); ++i) {
    if (i >= first) {
      namedBy(releases[i].Manifest, kept.packs, kept.programs);
    } else {
      kept.staleRecords.push_back(joinPath({releasesDir(o.Channel, name, kind), releases[i].Version + ".json"}));
    }
  }
  return {};
}

// The packs and program folders no kept release names, relative to the channel folder.
std::vector<std::string> unnamedFiles(const std::string& channel, const Kept& kept) {
  std::vector<std::string> remove;
  if (auto packs = platform::readDirSorted(joinPath({channel, "packs"})); !packs.err) {
    for (const auto& e : packs.value) {
      // 64 characters of hash plus ".zip" make 68; names of another shape are left alone.
      if (e.isDir || e.name.size() != 68 || e.name.compare(64, 4, ".zip") != 0) continue;
      if (kept.packs.count(e.name.substr(0, 64))) continue;
      remove.push_back("packs/" + e.name);
    }
  }
  if (auto programs = platform::readDirSorted(joinPath({channel, "launcher"})); !programs.err) {
    for (const auto& e : programs.value) {
      if (!e.isDir || e.name.size() != 64 || kept.programs.count(e.name)) continue;
      remove.push_back("launcher/" + e.name + "/");
    }
  }
  return remove;
}

// Removes the stale records, then the files (each pack with its file index).
Error removeUnnamed(const std::string& channel, const std::vector<std::string>& staleRecords,
                    const std::vector<std::string>& remove) {
  // Records first: a release whose files are gone must not be offered to withdraw.
  for (const auto& record : staleRecords) {
    if (Error err = platform::removeFile(record)) return wrap("remove " + record, err);
  }
  // Stops at the first failure; what was deleted before it stays deleted.
  for (const auto& rel : remove) {
    const std::string path = joinPath({channel, rel});
    if (Error err = platform::removeAll(path)) return wrap("remove " + path, err);
    // A pack's file index beside it describes nothing else and goes with it.
    if (startsWith(rel, "packs/") && std::string_view(rel).ends_with(".zip")) {
      // Skips the 6 characters of "packs/" and takes the 64 of the hash.
      const std::string index = joinPath({channel, fileIndexRel(rel.substr(6, 64))});
      if (Error err = platform::removeAll(index)) return wrap("remove " + index, err);
    }
  }
  return {};
}

// `removed` is true only after a real deletion, so with a dry run `files` lists what would go.
std::string pruneData(const PruneOptions& o, bool removed, const std::vector<std::string>& remove, std::int64_t bytes,
                      std::size_t staleRecords) {
  JsonWriter w;
  w.beginObject();
  w.key("keep").number(static_cast<std::int64_t>(o.Keep));
  w.key("dryRun").boolean(o.DryRun);
  w.key("removed").boolean(removed);
  w.key("files").stringArray(remove);
  w.key("bytes").number(bytes);
  w.key("releaseRecords").number(static_cast<std::int64_t>(staleRecords));
  w.endObject();
  return w.take();
}

}  // namespace

Result<CommandOutput> pruneChannel(const PruneOptions& o, const Confirm& confirm) {
  if (o.Keep < 1) return {{}, Error::New("--keep must be 1 or more: the current release is always kept")};
  if (!dirExists(o.Channel)) return {{}, Error::New("not a folder: " + o.Channel)};
  // Held until the function returns: publishing takes the same lock, so no new manifest should
  // come to name a pack between the gathering and the deletion.
  auto lock = lockChannel(o.Channel);
  if (lock.err) return {{}, lock.err};

  // Packs are shared between channels, so a prune always looks at all of them.
  Kept kept;
  for (const auto& name : channelNames(o.Channel)) {
    // These must match the kinds that publishing records under: one left out would have its files
    // judged unnamed and removed.
    for (const std::string kind : {"game", "launcher", "launcher/windows", "launcher/linux"}) {
      if (Error err = keepNamedBy(o, name, kind, kept)) return {{}, err};
    }
  }
  const std::vector<std::string> remove = unnamedFiles(o.Channel, kept);
  const std::vector<std::string>& staleRecords = kept.staleRecords;
  std::int64_t bytes = 0;
  for (const auto& rel : remove) bytes += sizeBelow(joinPath({o.Channel, rel}));

  CommandOutput out;
  for (const auto& rel : remove) out.Lines.push_back(std::string(o.DryRun ? "would remove " : "remove ") + rel);
  out.Lines.push_back(std::to_string(remove.size()) + " file" + (remove.size() == 1 ? "" : "s") + ", " +
                      std::to_string(bytes) + " bytes" + (o.DryRun ? " would be freed" : " freed") + "; " +
                      std::to_string(staleRecords.size()) + " older release record" +
                      (staleRecords.size() == 1 ? "" : "s"));
  bool removed = false;
  // With nothing to remove the question is skipped and `removed` stays false.
  if (!o.DryRun && (!remove.empty() || !staleRecords.empty())) {
    if (!confirm("Remove " + std::to_string(remove.size()) + " files (" + std::to_string(bytes) +
                 " bytes) that no kept release names?")) {
      return {{}, Error::New("not confirmed: nothing was changed (--yes answers yes)")};
    }
    if (Error err = removeUnnamed(o.Channel, staleRecords, remove)) return {{}, err};
    removed = true;
  }
  if (o.DryRun) out.Lines.push_back("dry run: nothing in the channel was changed");
  out.Data = pruneData(o, removed, remove, bytes, staleRecords.size());
  return {std::move(out), {}};
}

}  // namespace vessa::channel
