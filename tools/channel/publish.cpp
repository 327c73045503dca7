#include "publish.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <optional>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/app/paths.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "launcher_version.h"
#include "pack_zip.h"
#include "platform/file_system.h"
#include "program_symbols.h"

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

Result<std::string> readAll(const std::string& path) {
  auto text = platform::readWholeFile(path);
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

// Installs only ever move up: a manifest below what they have is ignored by them, so publishing one would
// look like a release while changing nothing for existing players.
Error checkNotLower(const PublishCommon& c, const std::string& published) {
  if (c.AllowDowngrade || CompareSemver(c.Version, published) >= 0) return {};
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
  if (CompareSemver(c.Version, published) != 0) return {};
  if (oldPayload == newPayload) {
    unchanged = true;
    return {};
  }
  if (c.AllowDowngrade) return {};
  return Error::New("--version " + c.Version +
                    " is already published with other content: installs that have it would not take the "
                    "change; publish a higher version (--allow-downgrade publishes it anyway)");
}

// Leftovers of a publish that was killed while building packs; nothing refers to them.
void removeStaleBuildFiles(const std::string& packDir) {
  auto entries = platform::readDirSorted(packDir);
  if (entries.err) return;
  for (const auto& e : entries.value) {
    if (!e.isDir && startsWith(e.name, ".building-")) (void)platform::removeFile(joinPath({packDir, e.name}));
  }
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

std::string signatureFor(const Secret& seed, std::string_view payload, Error& err) {
  auto sig = ed25519Sign(seed.bytes, payload);
  if (sig.err) {
    err = sig.err;
    return {};
  }
  return base64Encode(sig.value);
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
  if (!isPlainVersion(c.Version)) {
    return Error::New("--version must be MAJOR.MINOR.PATCH, like 1.4.0: \"" + c.Version + "\"");
  }
  if (!c.MinVersion.empty()) {
    if (!isPlainVersion(c.MinVersion)) {
      return Error::New("--min-version must be MAJOR.MINOR.PATCH, like 1.0.0: \"" + c.MinVersion + "\"");
    }
    if (CompareSemver(c.MinVersion, c.Version) > 0) {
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

// Signs `m`, checks the signature with the key's own public half, and renames the manifest into place
// at `path` (the last step of a publish); `publicKey` receives that public half as Base64.
template <class Manifest>
Error signCheckWrite(const Secret& seed, Manifest& m, const std::string& path, std::string& publicKey) {
  Error signErr;
  m.Signature = signatureFor(seed, canonicalPayload(m.Payload), signErr);
  if (signErr) return signErr;
  auto pub = ed25519PublicKey(seed.bytes);
  if (pub.err) return pub.err;
  if (Error err = m.Verify(pub.value)) return wrap("self-check", err);
  JsonWriter w(2);
  writeJson(w, m);
  if (Error err = platform::writeFileAtomic(path, w.str() + "\n")) return wrap("write " + path, err);
  publicKey = base64Encode(pub.value);
  return {};
}

Result<Published> publishGame(const PublishCommon& c, const std::vector<PackSource>& packs) {
  if (Error err = checkCommon(c)) return {{}, err};
  if (packs.empty()) return {{}, Error::New("at least one --pack is required")};
  for (std::size_t i = 0; i < packs.size(); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (packs[k].Name == packs[i].Name) return {{}, Error::New("pack name used twice: " + packs[i].Name)};
    }
  }
  auto seedText = loadSeed(c.KeyFile);
  if (seedText.err) return {{}, seedText.err};
  Secret seed{std::move(seedText.value)};

  const std::string path = joinPath({c.Channel, "channels", "stable", "game", "game_manifest.json"});
  auto published = readPublished<GamePacksManifest>(path, parseGamePacksManifest);
  if (published.err && !c.AllowDowngrade) return {{}, published.err};
  if (published.value) {
    if (Error err = checkNotLower(c, published.value->Payload.Version)) return {{}, err};
  }

  const std::string base = trimSlash(c.BaseUrl);
  const std::string packDir = joinPath({c.Channel, "packs"});
  Additions added;
  if (Error err = added.makeDirs(packDir)) return {{}, err};
  removeStaleBuildFiles(packDir);

  Published out;
  GamePacksPayload payload;
  payload.Version = c.Version;
  payload.MinVersion = c.MinVersion;
  payload.PacksNull = false;
  for (const PackSource& src : packs) {
    const std::string tmp = joinPath({packDir, ".building-" + escapePathSegment(src.Name) + ".zip"});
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
    // A pack of the same name holds the same bytes: an unchanged folder costs players nothing.
    const bool existed = exists(final);
    if (Error err = platform::renameReplace(tmp, final)) {
      (void)platform::removeFile(tmp);
      return {{}, wrap("pack " + src.Name, err)};
    }
    if (!existed) added.addedFile(final);
    GamePackItem item;
    item.Name = src.Name;
    item.URL = base + "/packs/" + fileName;
    item.SHA256 = sha.value;
    item.Size = info.value.size;
    item.TargetDir = src.TargetDir;
    item.Format = "zip";
    out.Lines.push_back("pack " + item.Name + ": " + std::to_string(item.Size) + " bytes, sha256 " + item.SHA256 +
                        ", " + item.URL);
    payload.Packs.push_back(std::move(item));
  }
  // The packs must be on the disk before a manifest that names them can be.
  if (Error err = platform::flushFileSystemsOf({packDir})) return {{}, wrap("flush " + packDir, err)};

  bool unchanged = false;
  if (published.value) {
    if (Error err =
            checkSameVersionSameContent(c, published.value->Payload.Version, canonicalPayload(published.value->Payload),
                                        canonicalPayload(payload), unchanged)) {
      return {{}, err};
    }
  }
  GamePacksManifest m;
  m.Payload = std::move(payload);
  std::string publicKey;
  if (Error err = added.makeDirs(dirName(path))) return {{}, err};
  if (Error err = signCheckWrite(seed, m, path, publicKey)) return {{}, err};
  added.keep();
  out.Lines.push_back("manifest: " + path + (unchanged ? " (unchanged)" : ""));
  out.Lines.push_back("manifest url: " + base + "/channels/stable/game/game_manifest.json");
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

Result<Published> publishLauncher(const PublishCommon& c, const std::string& launcherFile, bool checkProgramVersion) {
  if (Error err = checkCommon(c)) return {{}, err};
  auto info = platform::statPath(launcherFile);
  if (info.err) return {{}, wrap("launcher " + launcherFile, info.err)};
  if (!info.value.isRegular) return {{}, Error::New("launcher is not a file: " + launcherFile)};
  if (checkProgramVersion) {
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
  }
  auto seedText = loadSeed(c.KeyFile);
  if (seedText.err) return {{}, seedText.err};
  Secret seed{std::move(seedText.value)};

  const std::string path = joinPath({c.Channel, "channels", "stable", "launcher", "latest.json"});
  auto published = readPublished<MiniManifest>(path, parseMiniManifest);
  if (published.err && !c.AllowDowngrade) return {{}, published.err};
  if (published.value) {
    if (Error err = checkNotLower(c, published.value->Payload.Version)) return {{}, err};
  }

  auto sha = fileSHA256Hex(launcherFile);
  if (sha.err) return {{}, wrap("launcher " + launcherFile, sha.err)};
  const std::string name = baseName(launcherFile);
  const std::string destDir = joinPath({c.Channel, "launcher", sha.value});
  const std::string dest = joinPath({destDir, name});
  Additions added;
  if (Error err = added.makeDirs(destDir)) return {{}, err};
  const bool existed = exists(dest);
  if (Error err = platform::copyFileKeepingMode(launcherFile, dest + ".tmp")) {
    (void)platform::removeFile(dest + ".tmp");
    return {{}, wrap("copy " + launcherFile, err)};
  }
  if (Error err = platform::renameReplace(dest + ".tmp", dest)) {
    (void)platform::removeFile(dest + ".tmp");
    return {{}, wrap("copy " + launcherFile, err)};
  }
  if (!existed) added.addedFile(dest);

  const std::string base = trimSlash(c.BaseUrl);
  MiniManifest m;
  m.Payload.Version = c.Version;
  m.Payload.MinVersion = c.MinVersion;
  m.Payload.LauncherURL = base + "/launcher/" + sha.value + "/" + escapePathSegment(name);
  m.Payload.LauncherSHA256 = sha.value;
  bool unchanged = false;
  if (published.value) {
    if (Error err =
            checkSameVersionSameContent(c, published.value->Payload.Version, canonicalPayload(published.value->Payload),
                                        canonicalPayload(m.Payload), unchanged)) {
      return {{}, err};
    }
  }
  std::string publicKey;
  if (Error err = added.makeDirs(dirName(path))) return {{}, err};
  if (Error err = signCheckWrite(seed, m, path, publicKey)) return {{}, err};
  added.keep();
  Published out;
  out.Lines.push_back("launcher: " + std::to_string(info.value.size) + " bytes, sha256 " + sha.value + ", " +
                      m.Payload.LauncherURL);
  // Published all the same: the warning is for the one who ships it (scripts/package.sh strips).
  if (auto sym = programSymbols(launcherFile); !sym.err && sym.value.Carried) {
    out.Lines.push_back("warning: the launcher still carries its symbols and debug information (" +
                        std::to_string(sym.value.Bytes) + " of its " + std::to_string(info.value.size) +
                        " bytes), which every self-update downloads: publish the stripped program");
  }
  out.Lines.push_back("manifest: " + path + (unchanged ? " (unchanged)" : ""));
  out.Lines.push_back("manifest url: " + base + "/channels/stable/launcher/latest.json");
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

Result<Published> verifyManifest(const std::string& publicKeyBase64, const std::string& file) {
  std::string key = decodePublicKey(trimSpace(publicKeyBase64));
  if (key.empty()) return {{}, Error::New("--public-key must be 44 characters of Base64 (32 bytes)")};
  auto text = readAll(file);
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
