#include "publish.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text_util.h"
#include "channel_layout.h"
#include "channel_lock.h"
#include "core/common/paths.h"
#include "core/net/net_limits.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/file_index.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/release_notes.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "history.h"
#include "launcher_version.h"
#include "pack_index.h"
#include "pack_zip.h"
#include "platform/file_system.h"
#include "program_symbols.h"
#include "release_check.h"

namespace vessa::channel {

namespace fs = std::filesystem;

namespace {

// Private key bytes are wiped when they go out of scope.
struct Secret {
  std::string bytes;
  ~Secret() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

Result<std::string> readAll(const std::string& path, std::int64_t maxBytes = platform::kNoSizeCap) {
  auto text = platform::readWholeFile(path, nullptr, maxBytes);
  if (text.err) return {{}, wrap("read " + path, text.err)};
  return text;
}

bool exists(const std::string& path) { return !platform::statPath(path).err; }

// Everything one publish adds to the channel folder, removed again unless the publish completes, so a
// failed publish leaves the folder as it found it. Only what did not exist before is recorded.
class Additions {
 public:
  Additions() = default;
  Additions(const Additions&) = delete;
  Additions& operator=(const Additions&) = delete;
  ~Additions() {
    if (kept_) return;
    std::error_code ec;
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) fs::remove(*it, ec);
    // Deepest first; a folder that something else has meanwhile put files into stays.
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) fs::remove(*it, ec);
  }

  Error makeDirs(const std::string& dir) {
    std::vector<std::string> missing;
    for (std::string d = dir; !exists(d);) {
      missing.push_back(d);
      std::string parent = dirName(d);
      if (parent == d) break;
      d = parent;
    }
    if (Error err = platform::makeDirAll(dir, 0755)) return wrap("mkdir " + dir, err);
    dirs_.insert(dirs_.end(), missing.rbegin(), missing.rend());
    return {};
  }
  void addedFile(const std::string& path) { files_.push_back(path); }
  void keep() { kept_ = true; }

 private:
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
  bool kept_ = false;
};

bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "[::1]" || toLowerAscii(host) == "localhost";
}

Error checkBaseUrl(const std::string& url, bool allowHttp) {
  const std::string lower = toLowerAscii(url);
  const bool https = startsWith(lower, "https://");
  const bool http = startsWith(lower, "http://");
  if (!https && !http) return Error::New("--base-url must be an https:// address: " + url);
  if (url.find_first_of("?#") != std::string::npos) {
    return Error::New("--base-url must not carry a query or fragment: " + url);
  }
  std::string authority = url.substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find('/'));
  if (authority.find('@') != std::string::npos) {
    return Error::New("--base-url must not carry user information: " + url);
  }
  std::string host = !authority.empty() && authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                                                    : authority.substr(0, authority.find(':'));
  if (host.empty() || host == "[") return Error::New("--base-url has no host: " + url);
  if (http) {
    if (!allowHttp) {
      return Error::New("--base-url must be https: " + url +
                        " (launchers fetch over HTTPS only; --allow-http is for a loopback test)");
    }
    if (!isLoopbackHost(host)) {
      return Error::New("--allow-http is only for a loopback address (127.0.0.1, [::1], localhost): " + url);
    }
  }
  return {};
}

// The manifest published at `path` now, if any.
template <class Manifest>
Result<std::optional<Manifest>> readPublished(const std::string& path, Error (*parse)(std::string_view, Manifest&)) {
  bool notFound = false;
  auto text = platform::readWholeFile(path, &notFound);
  if (text.err) {
    if (notFound) return {std::nullopt, {}};
    return {{}, wrap("read the published manifest " + path, text.err)};
  }
  Manifest m;
  if (Error err = parse(text.value, m)) {
    return {{}, wrap("the published manifest " + path + " cannot be read (move it away to start anew)", err)};
  }
  return {std::move(m), {}};
}

// The key's public half, checked against --expect-public-key when a pipeline pins it.
Result<std::string> publicHalf(const PublishCommon& c, const Secret& seed) {
  auto pub = ed25519PublicKey(seed.bytes);
  if (pub.err) return pub;
  if (!c.ExpectPublicKey.empty()) {
    const std::string want = decodePublicKey(trimSpace(c.ExpectPublicKey));
    if (want.empty()) return {{}, Error::New("--expect-public-key must be 44 characters of Base64 (32 bytes)")};
    if (want != pub.value) {
      return {{},
              Error::New("the key " + c.KeyFile + " has the public key " + base64Encode(pub.value) +
                         ", not the expected " + base64Encode(want) + ": nothing was published")};
    }
  }
  return pub;
}

// Launchers trust only the public key built into them: a manifest signed with another key is refused by
// every one of them, so a key change is only published when asked for.
template <class Manifest>
Error checkSameKey(const PublishCommon& c, const Manifest& published, const std::string& publicKey,
                   const std::string& path) {
  if (c.NewKey || !published.Verify(publicKey)) return {};
  return Error::New("the published " + path + " is not signed by the key " + c.KeyFile + " (public key " +
                    base64Encode(publicKey) +
                    "): launchers that trust the key that signed it would refuse the channel; sign with that key "
                    "(is this the other manifest's key?), or give --new-key once launchers with this public key "
                    "are out");
}

// Installs only ever move up: a manifest below what they have is ignored by them, so publishing one would
// look like a release while changing nothing for existing players.
Error checkNotLower(const PublishCommon& c, const std::string& published) {
  if (c.AllowDowngrade || CompareVersions(c.Version, published) >= 0) return {};
  return Error::New("--version " + c.Version + " is lower than the published " + published + ": installs that have " +
                    published +
                    " would not take it; to revert, publish a higher version with the old content "
                    "(--allow-downgrade publishes it anyway)");
}

// The same version may be published again only with the very same content: installs that already have
// that version would never fetch a change made under it.
Error checkSameVersionSameContent(const PublishCommon& c, const std::string& published, const std::string& oldPayload,
                                  const std::string& newPayload, bool& unchanged) {
  unchanged = false;
  if (CompareVersions(c.Version, published) != 0) return {};
  if (oldPayload == newPayload) {
    unchanged = true;
    return {};
  }
  if (c.AllowDowngrade) return {};
  return Error::New("--version " + c.Version +
                    " is already published with other content: installs that have it would not take the "
                    "change; publish a higher version (--allow-downgrade publishes it anyway)");
}

// The checks against the manifest published at `path` before this one, when there is one: the same key and
// no lower version.
template <class Manifest>
Error checkAgainstPublished(const PublishCommon& c, const std::optional<Manifest>& published,
                            const std::string& publicKey, const std::string& path) {
  if (!published) return {};
  if (Error err = checkSameKey(c, *published, publicKey, path)) return err;
  return checkNotLower(c, published->Payload.Version);
}

// checkSameVersionSameContent against the manifest published before, when there is one.
template <class Manifest, class Payload>
Error checkRepublished(const PublishCommon& c, const std::optional<Manifest>& published, const Payload& payload,
                       bool& unchanged) {
  unchanged = false;
  if (!published) return {};
  return checkSameVersionSameContent(c, published->Payload.Version, canonicalPayload(published->Payload),
                                     canonicalPayload(payload), unchanged);
}

std::string trimSlash(std::string url) {
  url = trimSpace(url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Characters a URL path may carry as they are; everything else is percent-encoded.
std::string escapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Moves this run's temporary file `tmp` to `final`, a path named by the SHA-256 `sha` of its bytes. A file
// already there with those bytes stays (players may be downloading it); one with other bytes is damage to the
// channel and is refused rather than replaced, since a player who fetched it would fail its check.
Error placeHashNamed(const std::string& tmp, const std::string& final, const std::string& sha, bool& existed) {
  existed = exists(final);
  if (existed) {
    (void)platform::removeFile(tmp);
    auto there = fileSHA256Hex(final);
    if (there.err) return wrap("read " + final, there.err);
    if (there.value != sha) {
      return Error::New("channel damage: " + final + " is named for sha256 " + sha + " but holds other bytes (sha256 " +
                        there.value + "); it is left as it is: find out what wrote it, move it away and publish again");
    }
    return {};
  }
  if (Error err = platform::renameReplace(tmp, final)) {
    (void)platform::removeFile(tmp);
    return err;
  }
  return {};
}

std::string signatureFor(const Secret& seed, std::string_view payload, Error& err) {
  auto sig = ed25519Sign(seed.bytes, payload);
  if (sig.err) {
    err = sig.err;
    return {};
  }
  return base64Encode(sig.value);
}

// Writes the file index of the pack `packFile` as indexes/<pack sha256>.json and says where it is.
Error placeFileIndex(const std::string& channel, const std::string& packFile, const std::string& sha,
                     const std::string& runId, const std::string& base, Additions& added, FileIndexRef& ref) {
  auto index = buildFileIndex(packFile, sha);
  if (index.err) return wrap("file index", index.err);
  const std::string text = fileIndexText(index.value);
  const std::string dir = joinPath({channel, kIndexesDir});
  if (Error err = added.makeDirs(dir)) return err;
  const std::string tmp = joinPath({dir, ".building-" + sha + "." + runId + ".json"});
  const std::string final = joinPath({channel, fileIndexRel(sha)});
  if (Error err = platform::writeFileAtomic(tmp, text)) {
    (void)platform::removeFile(tmp);
    return wrap("write " + tmp, err);
  }
  const std::string indexSha = sha256Hex(text);
  // Named by its pack, whose bytes it is made from: the same pack gives the same index, and one written by
  // another publisher version is replaced rather than refused.
  const bool existed = exists(final);
  if (Error err = platform::renameReplace(tmp, final)) {
    (void)platform::removeFile(tmp);
    return wrap("write " + final, err);
  }
  if (!existed) added.addedFile(final);
  ref.PackSHA256 = sha;
  ref.URL = base + "/" + fileIndexRel(sha);
  ref.SHA256 = indexSha;
  ref.Size = static_cast<std::int64_t>(text.size());
  return {};
}

// Signs and writes the index document of `version` beside the game manifest at `manifestPath`; it has to be
// in place before the manifest that names the version is.
Error writeIndexDocument(const Secret& seed, const std::string& manifestPath, const std::string& version,
                         std::vector<FileIndexRef> refs, Additions& added) {
  FileIndexDocument d;
  d.Payload.Version = version;
  d.Payload.Packs = std::move(refs);
  Error signErr;
  d.Signature = signatureFor(seed, canonicalPayload(d.Payload), signErr);
  if (signErr) return signErr;
  auto pub = ed25519PublicKey(seed.bytes);
  if (pub.err) return pub.err;
  if (Error err = d.Verify(pub.value)) return wrap("index document self-check", err);
  const std::string path = fileIndexDocumentPath(manifestPath, version);
  if (Error err = added.makeDirs(dirName(path))) return err;
  const bool existed = exists(path);
  if (Error err = platform::writeFileAtomic(path, fileIndexDocumentText(d))) return wrap("write " + path, err);
  if (!existed) added.addedFile(path);
  return {};
}

}  // namespace

Error checkTargetDir(const std::string& dir) {
  if (dir.empty()) return {};
  // The launcher refuses such targets too; catching them here keeps a broken manifest from being signed.
  if (dir.front() == '/' || dir.find('\\') != std::string::npos) {
    return Error::New("target folder must be relative: " + dir);
  }
  std::string_view remaining = dir;
  for (;;) {
    auto slash = remaining.find('/');
    if (remaining.substr(0, slash) == "..") return Error::New("target folder leaves the game folder: " + dir);
    if (slash == std::string_view::npos) break;
    remaining.remove_prefix(slash + 1);
  }
  return {};
}

Result<PackSource> parsePackSource(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return {{}, Error::New("--pack wants NAME=FOLDER[:TARGETDIR]: " + arg)};
  PackSource p;
  p.Name = arg.substr(0, eq);
  std::string rest = arg.substr(eq + 1);
  auto colon = rest.find(':');
  p.Folder = rest.substr(0, colon);
  if (colon != std::string::npos) p.TargetDir = rest.substr(colon + 1);
  if (p.Folder.empty()) return {{}, Error::New("--pack has no folder: " + arg)};
  if (Error err = checkTargetDir(p.TargetDir)) return {{}, wrap("--pack", err)};
  return {std::move(p), {}};
}

Error checkCommon(const PublishCommon& c) {
  if (c.Channel.empty()) return Error::New("--channel is required");
  if (c.KeyFile.empty()) return Error::New("--key is required");
  if (c.BaseUrl.empty()) return Error::New("--base-url is required");
  if (Error err = checkBaseUrl(trimSpace(c.BaseUrl), c.AllowHttp)) return err;
  if (!isChannelName(c.ChannelName)) {
    return Error::New("--channel-name must be lower-case letters, digits and \"-\", like beta: \"" + c.ChannelName +
                      "\"");
  }
  // Launchers in players' hands read the stable channel and order versions by their three numbers only:
  // to them 1.3.0-beta.2 would already be 1.3.0, and the real 1.3.0 would never reach them.
  const bool stable = c.ChannelName == kStableChannel;
  if (stable ? !isPlainVersion(c.Version) : !isReleaseVersion(c.Version)) {
    return Error::New(stable ? "--version must be MAJOR.MINOR.PATCH, like 1.4.0: \"" + c.Version +
                                   "\" (a pre-release version such as 1.4.0-beta.1 goes to another channel, "
                                   "like --channel-name beta)"
                             : "--version must be MAJOR.MINOR.PATCH or MAJOR.MINOR.PATCH-PRERELEASE, like 1.4.0 or "
                               "1.4.0-beta.1: \"" +
                                   c.Version + "\"");
  }
  if (!c.MinVersion.empty()) {
    if (stable ? !isPlainVersion(c.MinVersion) : !isReleaseVersion(c.MinVersion)) {
      return Error::New("--min-version must be MAJOR.MINOR.PATCH, like 1.0.0: \"" + c.MinVersion + "\"");
    }
    if (CompareVersions(c.MinVersion, c.Version) > 0) {
      return Error::New("--min-version " + c.MinVersion + " is above --version " + c.Version +
                        ": the lowest accepted version cannot lie above the version published");
    }
  }
  return {};
}

Result<std::string> loadSeed(const std::string& keyFile) {
  auto pem = readAll(keyFile);
  if (pem.err) return {{}, pem.err};
  Secret text{std::move(pem.value)};
  auto seed = ed25519SeedFromPem(text.bytes);
  if (seed.err) return {{}, wrap("private key " + keyFile, seed.err)};
  return seed;
}

// The private key a publish signs with and its public half, checked against --expect-public-key.
struct SigningKey {
  Secret seed;
  std::string publicKey;
};

Error loadSigningKey(const PublishCommon& c, SigningKey& key) {
  auto seedText = loadSeed(c.KeyFile);
  if (seedText.err) return seedText.err;
  key.seed.bytes = std::move(seedText.value);
  auto pub = publicHalf(c, key.seed);
  if (pub.err) return pub.err;
  key.publicKey = std::move(pub.value);
  return {};
}

Result<std::string> keygen(const std::string& dir) {
  if (Error err = platform::makeDirAll(dir, 0700)) return {{}, wrap("mkdir " + dir, err)};
  const std::string keyPath = joinPath({dir, "private_key.pem"});
  auto pair = ed25519Generate();
  if (pair.err) return {{}, pair.err};
  Secret seed{std::move(pair.value.Seed)};
  auto pem = ed25519SeedToPem(seed.bytes);
  if (pem.err) return {{}, pem.err};
  Secret pemText{std::move(pem.value)};
  {
    // Created exclusively with owner-only access: an existing key is never replaced.
    auto f = platform::File::open(keyPath, platform::File::Mode::CreateExclusive, 0600);
    if (f.err) return {{}, wrap("create " + keyPath, f.err)};
    if (Error err = f.value.writeAll(pemText.bytes)) return {{}, wrap("write " + keyPath, err)};
    if (Error err = f.value.sync()) return {{}, wrap("write " + keyPath, err)};
  }
  std::string pub = base64Encode(pair.value.PublicKey);
  const std::string pubPath = joinPath({dir, "public_key.txt"});
  if (Error err = platform::writeFileAtomic(pubPath, pub + "\n")) return {{}, wrap("write " + pubPath, err)};
  return {std::move(pub), {}};
}

// Signs `m` and checks the signature with the key's own public half; then (unless a dry run) records the
// release and renames the manifest into place at `path`, the last step of a publish. `publicKey` receives
// that public half as Base64.
template <class Manifest>
Error signCheckWrite(const PublishCommon& c, const Secret& seed, Manifest& m, const std::string& kind,
                     const std::string& path, bool unchanged, Additions& added, std::string& publicKey) {
  Error signErr;
  m.Signature = signatureFor(seed, canonicalPayload(m.Payload), signErr);
  if (signErr) return signErr;
  auto pub = ed25519PublicKey(seed.bytes);
  if (pub.err) return pub.err;
  if (Error err = m.Verify(pub.value)) return wrap("self-check", err);
  publicKey = base64Encode(pub.value);
  if (c.DryRun) return {};
  JsonWriter w(2);
  writeJson(w, m);
  const std::string text = w.str() + "\n";
  if (!unchanged) {
    // The record goes first: a manifest is never served without it, so withdraw and prune know every
    // release that players may have.
    const std::string record = joinPath({releasesDir(c.Channel, c.ChannelName, kind), c.Version + ".json"});
    const bool recorded = exists(record);
    if (Error err = added.makeDirs(dirName(record))) return err;
    if (Error err = recordRelease(c.Channel, c.ChannelName, kind, {c.Version, text, publicKey, unixMillisNow()})) {
      return err;
    }
    if (!recorded) added.addedFile(record);
  }
  if (Error err = platform::writeFileAtomic(path, text)) return wrap("write " + path, err);
  return {};
}

// Copies a program (the launcher or the updater) into <channel>/launcher/<sha256>/<file name> under this
// run's temporary name first, and gives its address and hash.
Error placeProgram(const PublishCommon& c, const std::string& file, const std::string& base, const std::string& runId,
                   Additions& added, std::string& url, std::string& shaOut) {
  auto info = platform::statPath(file);
  if (info.err) return wrap(file, info.err);
  if (!info.value.isRegular) return Error::New("not a file: " + file);
  auto sha = fileSHA256Hex(file);
  if (sha.err) return wrap(file, sha.err);
  const std::string name = baseName(file);
  const std::string destDir = joinPath({c.Channel, "launcher", sha.value});
  const std::string dest = joinPath({destDir, name});
  if (Error err = added.makeDirs(destDir)) return err;
  const std::string tmp = joinPath({destDir, ".building-" + name + "." + runId});
  if (Error err = platform::copyFileKeepingMode(file, tmp)) {
    (void)platform::removeFile(tmp);
    return wrap("copy " + file, err);
  }
  // The copy is what players will fetch: its hash is taken again, in case the program changed meanwhile.
  auto copied = fileSHA256Hex(tmp);
  if (copied.err || copied.value != sha.value) {
    (void)platform::removeFile(tmp);
    return Error::New(file + " changed while it was copied: publish again");
  }
  bool existed = false;
  if (Error err = placeHashNamed(tmp, dest, sha.value, existed)) return err;
  if (!existed) added.addedFile(dest);
  url = base + "/launcher/" + sha.value + "/" + escapePathSegment(name);
  shaOut = sha.value;
  return {};
}

namespace {

// The notes a publisher gives with --notes, checked as launchers check them; empty without the option.
Result<std::string> readNotesFile(const std::string& file) {
  if (file.empty()) return {{}, {}};
  auto text = platform::readWholeFile(file, nullptr, kReleaseNotesMaxBytes);
  if (text.err) return {{}, wrap("notes " + file, text.err)};
  if (Error err = checkReleaseNotesText(text.value)) return {{}, wrap("notes " + file, err)};
  return text;
}

Error writeReleaseNotes(const PublishCommon& c, const Secret& seed, const std::string& text, const std::string& path) {
  ReleaseNotes notes;
  notes.Payload = {c.Version, text};
  Error signErr;
  notes.Signature = signatureFor(seed, canonicalPayload(notes.Payload), signErr);
  if (signErr) return signErr;
  if (c.DryRun) return {};
  JsonWriter w(2);
  writeJson(w, notes);
  if (Error err = platform::writeFileAtomic(path, w.str() + "\n")) return wrap("write " + path, err);
  return {};
}

// Zips one pack folder into <channel>/packs under its hash and places its file index (filling `ref`); the
// manifest's item for it. An unchanged folder gives the same file, which costs players nothing.
Result<GamePackItem> placePack(const PublishCommon& c, const PackSource& src, const std::string& runId,
                               Additions& added, FileIndexRef& ref) {
  const std::string packDir = joinPath({c.Channel, "packs"});
  const std::string tmp = joinPath({packDir, ".building-" + escapePathSegment(src.Name) + "." + runId + ".zip"});
  if (Error err = zipFolder(src.Folder, tmp)) {
    (void)platform::removeFile(tmp);
    return {{}, wrap("pack " + src.Name, err)};
  }
  auto sha = fileSHA256Hex(tmp);
  auto info = platform::statPath(tmp);
  if (sha.err || info.err) {
    (void)platform::removeFile(tmp);
    return {{}, wrap("pack " + src.Name, sha.err ? sha.err : info.err)};
  }
  const std::string fileName = sha.value + ".zip";
  const std::string final = joinPath({packDir, fileName});
  bool existed = false;
  if (Error err = placeHashNamed(tmp, final, sha.value, existed)) return {{}, wrap("pack " + src.Name, err)};
  if (!existed) added.addedFile(final);
  const std::string base = trimSlash(c.BaseUrl);
  ref.Pack = src.Name;
  if (Error err = placeFileIndex(c.Channel, final, sha.value, runId, base, added, ref)) {
    return {{}, wrap("pack " + src.Name, err)};
  }
  GamePackItem item;
  item.Name = src.Name;
  item.URL = base + "/packs/" + fileName;
  item.SHA256 = sha.value;
  item.Size = info.value.size;
  item.TargetDir = src.TargetDir;
  item.Format = "zip";
  return {std::move(item), {}};
}

// Refuses a release whose built packs cannot be read or lack files the game needs; warns in `lines` of a
// path that more than one pack writes.
Error checkBuiltPacks(const std::vector<ReleasePack>& built, std::vector<std::string>& lines) {
  const ReleaseCheck release = checkRelease(built);
  if (!release.Unreadable.empty()) {
    return Error::New("cannot read the built pack " + joinStrings(release.Unreadable, ", "));
  }
  if (!release.Missing.empty()) return Error::New(missingFilesText(release.Missing));
  for (const auto& path : release.WrittenTwice) {
    lines.push_back("warning: written by more than one pack, the later one wins: " + path);
  }
  return {};
}

// Builds every pack of a release into the channel: the payload's packs, their indexes and the report lines.
Error placePacks(const PublishCommon& c, const std::vector<PackSource>& packs, const std::string& runId,
                 Additions& added, GamePacksPayload& payload, std::vector<FileIndexRef>& indexes,
                 std::vector<std::string>& lines) {
  const std::string packDir = joinPath({c.Channel, "packs"});
  if (Error err = added.makeDirs(packDir)) return err;
  std::vector<ReleasePack> built;
  for (const PackSource& src : packs) {
    FileIndexRef ref;
    auto item = placePack(c, src, runId, added, ref);
    if (item.err) return item.err;
    indexes.push_back(std::move(ref));
    built.push_back({src.Name, joinPath({packDir, item.value.SHA256 + ".zip"}), src.TargetDir});
    lines.push_back("pack " + item.value.Name + ": " + std::to_string(item.value.Size) + " bytes, sha256 " +
                    item.value.SHA256 + ", " + item.value.URL);
    payload.Packs.push_back(std::move(item.value));
  }
  if (Error err = checkBuiltPacks(built, lines)) return err;
  // The packs must be on the disk before a manifest that names them can be.
  if (Error err = platform::flushFileSystemsOf({packDir, joinPath({c.Channel, kIndexesDir})})) {
    return wrap("flush " + packDir, err);
  }
  return {};
}

// Writes the signed release notes beside the manifest at `manifestPath`. After the manifest: a launcher shows
// notes only for the version it is offered, so notes that arrive a moment late cost nothing, while notes ahead
// of a publish that then failed would be lost for the old one.
Error placeReleaseNotes(const PublishCommon& c, const Secret& seed, const std::string& notes,
                        const std::string& manifestPath, std::vector<std::string>& lines) {
  if (notes.empty()) return {};
  const std::string notesPath = joinPath({dirName(manifestPath), kReleaseNotesFile});
  if (Error err = writeReleaseNotes(c, seed, notes, notesPath)) return err;
  lines.push_back("release notes: " + notesPath + " (" + std::to_string(notes.size()) + " bytes)");
  return {};
}

Error checkPackNames(const std::vector<PackSource>& packs) {
  if (packs.empty()) return Error::New("at least one --pack is required");
  for (std::size_t i = 0; i < packs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (packs[k].Name == packs[i].Name) return Error::New("pack name used twice: " + packs[i].Name);
    }
  }
  return {};
}

}  // namespace

Result<Published> publishGame(const PublishCommon& c, const std::vector<PackSource>& packs) {
  if (Error err = checkCommon(c)) return {{}, err};
  if (Error err = checkPackNames(packs)) return {{}, err};
  auto notes = readNotesFile(c.NotesFile);
  if (notes.err) return {{}, notes.err};
  SigningKey key;
  if (Error err = loadSigningKey(c, key)) return {{}, err};

  // Declared before the lock so that the lock file is gone before a failed publish removes the folders it made.
  Additions added;
  if (Error err = added.makeDirs(c.Channel)) return {{}, err};
  auto lock = lockChannel(c.Channel);
  if (lock.err) return {{}, lock.err};

  const std::string path = joinPath({c.Channel, gameManifestRel(c.ChannelName)});
  auto published = readPublished<GamePacksManifest>(path, parseGamePacksManifest);
  if (published.err && !c.AllowDowngrade) return {{}, published.err};
  if (Error err = checkAgainstPublished(c, published.value, key.publicKey, path)) return {{}, err};

  Published out;
  GamePacksPayload payload;
  payload.Version = c.Version;
  payload.MinVersion = c.MinVersion;
  payload.PacksNull = false;
  std::vector<FileIndexRef> indexes;
  if (Error err = placePacks(c, packs, lock.value.RunId, added, payload, indexes, out.Lines)) return {{}, err};
  bool unchanged = false;
  if (Error err = checkRepublished(c, published.value, payload, unchanged)) return {{}, err};
  GamePacksManifest m;
  m.Payload = std::move(payload);
  std::string publicKey;
  if (Error err = added.makeDirs(dirName(path))) return {{}, err};
  if (!c.DryRun) {
    if (Error err = writeIndexDocument(key.seed, path, c.Version, std::move(indexes), added)) return {{}, err};
  }
  if (Error err = signCheckWrite(c, key.seed, m, "game", path, unchanged, added, publicKey)) return {{}, err};
  if (!c.DryRun) added.keep();
  out.Lines.push_back("manifest: " + path + (unchanged ? " (unchanged)" : ""));
  if (Error err = placeReleaseNotes(c, key.seed, notes.value, path, out.Lines)) return {{}, err};
  out.Lines.push_back("manifest url: " + trimSlash(c.BaseUrl) + "/" + gameManifestRel(c.ChannelName));
  if (c.DryRun) out.Lines.push_back("dry run: the release checked out; nothing in the channel was changed");
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

namespace {

// The launcher program to publish: a file whose own version (unless `checkProgramVersion` is off) is the one
// published; its size.
Result<std::int64_t> checkLauncherProgram(const PublishCommon& c, const std::string& launcherFile,
                                          bool checkProgramVersion) {
  auto info = platform::statPath(launcherFile);
  if (info.err) return {{}, wrap("launcher " + launcherFile, info.err)};
  if (!info.value.isRegular) return {{}, Error::New("launcher is not a file: " + launcherFile)};
  if (!checkProgramVersion) return {info.value.size, {}};
  auto own = launcherProgramVersion(launcherFile);
  if (own.err) {
    return {{},
            wrap("cannot tell which version the launcher program is (--no-version-check for a stand-in "
                 "program)",
                 own.err)};
  }
  if (own.value != c.Version) {
    return {{},
            Error::New("the launcher program says it is version " + own.value + ", but --version is " + c.Version +
                       ": every launcher would replace itself with it again at each start")};
  }
  return {info.value.size, {}};
}

// Places the launcher (and the updater, when given) into the channel and names them in `p`.
Error placeLauncherPrograms(const PublishCommon& c, const std::string& launcherFile, const std::string& runId,
                            Additions& added, MiniPayload& p) {
  const std::string base = trimSlash(c.BaseUrl);
  if (Error err = placeProgram(c, launcherFile, base, runId, added, p.LauncherURL, p.LauncherSHA256)) {
    return wrap("launcher", err);
  }
  if (c.UpdaterFile.empty()) return {};
  if (Error err = placeProgram(c, c.UpdaterFile, base, runId, added, p.UpdaterURL, p.UpdaterSHA256)) {
    return wrap("updater", err);
  }
  return {};
}

// Copies the manifest written at `path` to `legacyPath`: the same signed bytes, so a launcher reading either
// path decides alike.
Error copyManifest(const std::string& path, const std::string& legacyPath, Additions& added) {
  if (Error err = added.makeDirs(dirName(legacyPath))) return err;
  auto text = platform::readWholeFile(path);
  if (text.err) return wrap("read " + path, text.err);
  if (Error err = platform::writeFileAtomic(legacyPath, text.value)) return wrap("write " + legacyPath, err);
  return {};
}

// The report lines of the programs a launcher manifest names.
void reportLauncherPrograms(const std::string& launcherFile, std::int64_t launcherSize, const MiniPayload& p,
                            std::vector<std::string>& lines) {
  lines.push_back("launcher: " + std::to_string(launcherSize) + " bytes, sha256 " + p.LauncherSHA256 + ", " +
                  p.LauncherURL);
  if (!p.UpdaterURL.empty()) lines.push_back("updater: sha256 " + p.UpdaterSHA256 + ", " + p.UpdaterURL);
  // Published all the same: the warning is for the one who ships it (scripts/package.sh strips).
  if (auto sym = programSymbols(launcherFile); !sym.err && sym.value.Carried) {
    lines.push_back("warning: the launcher still carries its symbols and debug information (" +
                    std::to_string(sym.value.Bytes) + " of its " + std::to_string(launcherSize) +
                    " bytes), which every self-update downloads: publish the stripped program");
  }
}

}  // namespace

Result<Published> publishLauncher(const PublishCommon& c, const std::string& launcherFile, bool checkProgramVersion) {
  if (Error err = checkCommon(c)) return {{}, err};
  auto launcherSize = checkLauncherProgram(c, launcherFile, checkProgramVersion);
  if (launcherSize.err) return {{}, launcherSize.err};
  SigningKey key;
  if (Error err = loadSigningKey(c, key)) return {{}, err};

  Additions added;
  if (Error err = added.makeDirs(c.Channel)) return {{}, err};
  auto lock = lockChannel(c.Channel);
  if (lock.err) return {{}, lock.err};

  if (!c.Platform.empty() && !isPlatformName(c.Platform)) {
    return {{}, Error::New("--platform must be windows or linux: \"" + c.Platform + "\"")};
  }
  const std::string path = joinPath({c.Channel, launcherManifestRel(c.ChannelName, c.Platform)});
  // Launchers in players' hands read the one path without a platform, which served Windows launchers.
  const bool legacyToo = c.Platform == kLegacyLauncherPlatform;
  auto published = readPublished<MiniManifest>(path, parseMiniManifest);
  if (published.err && !c.AllowDowngrade) return {{}, published.err};
  if (Error err = checkAgainstPublished(c, published.value, key.publicKey, path)) return {{}, err};

  MiniManifest m;
  m.Payload.Version = c.Version;
  m.Payload.MinVersion = c.MinVersion;
  if (Error err = placeLauncherPrograms(c, launcherFile, lock.value.RunId, added, m.Payload)) return {{}, err};
  bool unchanged = false;
  if (Error err = checkRepublished(c, published.value, m.Payload, unchanged)) return {{}, err};
  std::string publicKey;
  if (Error err = added.makeDirs(dirName(path))) return {{}, err};
  if (Error err = signCheckWrite(c, key.seed, m, c.Platform.empty() ? "launcher" : "launcher/" + c.Platform, path,
                                 unchanged, added, publicKey)) {
    return {{}, err};
  }
  const std::string legacyPath = joinPath({c.Channel, launcherManifestRel(c.ChannelName)});
  if (legacyToo && !c.DryRun) {
    if (Error err = copyManifest(path, legacyPath, added)) return {{}, err};
  }
  if (!c.DryRun) added.keep();
  Published out;
  if (legacyToo) out.Lines.push_back("manifest for launchers without a platform: " + legacyPath);
  reportLauncherPrograms(launcherFile, launcherSize.value, m.Payload, out.Lines);
  out.Lines.push_back("manifest: " + path + (unchanged ? " (unchanged)" : ""));
  out.Lines.push_back("manifest url: " + trimSlash(c.BaseUrl) + "/" + launcherManifestRel(c.ChannelName, c.Platform));
  out.Lines.push_back("public key: " + publicKey);
  if (c.DryRun) out.Lines.push_back("dry run: the release checked out; nothing in the channel was changed");
  return {std::move(out), {}};
}

namespace {

// Only files the channel still holds with their bytes may be named again.
Error checkPacksWhole(const PublishCommon& c, const std::vector<GamePackItem>& packs) {
  for (const GamePackItem& p : packs) {
    const std::string file = joinPath({c.Channel, "packs", toLowerAscii(trimSpace(p.SHA256)) + ".zip"});
    auto sha = fileSHA256Hex(file);
    if (sha.err || sha.value != toLowerAscii(trimSpace(p.SHA256))) {
      return Error::New("pack " + p.Name + " of the earlier release is no longer whole in the channel (" + file +
                        "); it cannot be published again");
    }
  }
  return {};
}

// The packs' indexes serve the new version as they served the old one, where the channel has them all; none
// when one is missing.
std::vector<FileIndexRef> heldFileIndexes(const PublishCommon& c, const std::vector<GamePackItem>& packs) {
  std::vector<FileIndexRef> indexes;
  const std::string base = trimSlash(c.BaseUrl);
  for (const GamePackItem& p : packs) {
    const std::string sha = toLowerAscii(trimSpace(p.SHA256));
    auto text = platform::readWholeFile(joinPath({c.Channel, fileIndexRel(sha)}), nullptr, kFileIndexMaxBytes);
    if (text.err) return {};
    indexes.push_back({p.Name, sha, base + "/" + fileIndexRel(sha), sha256Hex(text.value),
                       static_cast<std::int64_t>(text.value.size())});
  }
  return indexes;
}

}  // namespace

Result<Published> publishGamePayload(const PublishCommon& c, GamePacksPayload payload,
                                     const std::string& expectCurrent) {
  if (Error err = checkCommon(c)) return {{}, err};
  SigningKey key;
  if (Error err = loadSigningKey(c, key)) return {{}, err};

  Additions added;
  if (Error err = added.makeDirs(c.Channel)) return {{}, err};
  auto lock = lockChannel(c.Channel);
  if (lock.err) return {{}, lock.err};
  const std::string path = joinPath({c.Channel, gameManifestRel(c.ChannelName)});
  auto published = readPublished<GamePacksManifest>(path, parseGamePacksManifest);
  if (published.err) return {{}, published.err};
  if (!published.value) return {{}, Error::New("the channel serves no game manifest: " + path)};
  if (!expectCurrent.empty() && published.value->Payload.Version != expectCurrent) {
    return {{},
            Error::New("the channel now serves " + published.value->Payload.Version + ", not " + expectCurrent +
                       ": it changed meanwhile; look at it again")};
  }
  if (Error err = checkSameKey(c, *published.value, key.publicKey, path)) return {{}, err};
  if (CompareVersions(c.Version, published.value->Payload.Version) <= 0) {
    return {{},
            Error::New("--as-version " + c.Version + " is not above the published " + published.value->Payload.Version +
                       ": launchers would not take it")};
  }
  if (Error err = checkPacksWhole(c, payload.Packs)) return {{}, err};
  payload.Version = c.Version;
  payload.MinVersion = c.MinVersion;
  std::vector<FileIndexRef> indexes = heldFileIndexes(c, payload.Packs);
  if (!indexes.empty() && !c.DryRun) {
    if (Error err = writeIndexDocument(key.seed, path, c.Version, std::move(indexes), added)) return {{}, err};
  }
  GamePacksManifest m;
  m.Payload = std::move(payload);
  std::string publicKey;
  if (Error err = signCheckWrite(c, key.seed, m, "game", path, false, added, publicKey)) return {{}, err};
  if (!c.DryRun) added.keep();
  Published out;
  out.Lines.push_back("manifest: " + path);
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

Result<Published> verifyManifest(const std::string& publicKeyBase64, const std::string& file) {
  std::string key = decodePublicKey(trimSpace(publicKeyBase64));
  if (key.empty()) return {{}, Error::New("--public-key must be 44 characters of Base64 (32 bytes)")};
  // No larger than the launcher would read it.
  auto text = readAll(file, kManifestMaxBytes);
  if (text.err) return {{}, text.err};
  auto doc = parseJson(text.value);
  if (doc.err) return {{}, wrap("invalid manifest json", doc.err)};
  const Json* payload = findMember(doc.value, "payload");
  Published out;
  if (payload && findMember(*payload, "launcherUrl")) {
    MiniManifest m;
    if (Error err = decodeJson(doc.value, m)) return {{}, wrap("invalid manifest json", err)};
    if (Error err = m.Verify(key)) return {{}, wrap("manifest signature invalid", err)};
    out.Lines.push_back("launcher manifest: signature valid");
    out.Lines.push_back("version: " + m.Payload.Version);
    if (!m.Payload.MinVersion.empty()) out.Lines.push_back("minVersion: " + m.Payload.MinVersion);
    out.Lines.push_back("launcher: " + m.Payload.LauncherURL + " sha256 " + m.Payload.LauncherSHA256);
    if (!m.Payload.UpdaterURL.empty()) {
      out.Lines.push_back("updater: " + m.Payload.UpdaterURL + " sha256 " + m.Payload.UpdaterSHA256);
    }
    return {std::move(out), {}};
  }
  GamePacksManifest m;
  if (Error err = decodeJson(doc.value, m)) return {{}, wrap("invalid game manifest json", err)};
  if (Error err = m.Verify(key)) return {{}, wrap("game manifest signature invalid", err)};
  out.Lines.push_back("game manifest: signature valid");
  out.Lines.push_back("version: " + m.Payload.Version);
  if (!m.Payload.MinVersion.empty()) out.Lines.push_back("minVersion: " + m.Payload.MinVersion);
  for (const auto& p : m.Payload.Packs) {
    out.Lines.push_back("pack " + p.Name + ": " + std::to_string(p.Size) + " bytes, sha256 " + p.SHA256 + ", " + p.URL +
                        (p.TargetDir.empty() ? "" : " -> " + p.TargetDir));
  }
  return {std::move(out), {}};
}

}  // namespace vessa::channel
