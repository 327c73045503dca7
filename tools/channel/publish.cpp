#include "publish.h"

#include <openssl/crypto.h>

#include <filesystem>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/app/paths.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/manifest_json.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "pack_zip.h"
#include "platform/file_system.h"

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

// Writes through a temporary file and a rename, so a reader never sees half a manifest.
Error writeAtomically(const std::string& path, std::string_view content, unsigned mode = 0644) {
  if (Error err = platform::makeDirAll(dirName(path), 0755)) return wrap("mkdir " + dirName(path), err);
  const std::string tmp = path + ".tmp";
  {
    auto f = platform::File::open(tmp, platform::File::Mode::WriteTruncate, mode);
    if (f.err) return wrap("create " + tmp, f.err);
    if (Error err = f.value.writeAll(content)) return wrap("write " + tmp, err);
    if (Error err = f.value.sync()) return wrap("write " + tmp, err);
    if (Error err = f.value.close()) return wrap("write " + tmp, err);
  }
  if (Error err = platform::renameReplace(tmp, path)) return wrap("rename " + tmp, err);
  return {};
}

Error checkCommon(const PublishCommon& c) {
  if (trimSpace(c.Version).empty()) return Error::New("--version must not be blank");
  if (c.BaseUrl.find("://") == std::string::npos) return Error::New("--base-url needs a scheme: " + c.BaseUrl);
  if (c.Channel.empty()) return Error::New("--channel is required");
  if (c.KeyFile.empty()) return Error::New("--key is required");
  return {};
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
  if (!p.TargetDir.empty()) {
    // The launcher refuses such targets too; catching them here keeps a broken manifest from being signed.
    if (p.TargetDir.front() == '/' || p.TargetDir.find('\\') != std::string::npos) {
      return {{}, Error::New("--pack target folder must be relative: " + p.TargetDir)};
    }
    std::string_view remaining = p.TargetDir;
    for (;;) {
      auto slash = remaining.find('/');
      if (remaining.substr(0, slash) == "..") {
        return {{}, Error::New("--pack target folder leaves the game folder: " + p.TargetDir)};
      }
      if (slash == std::string_view::npos) break;
      remaining.remove_prefix(slash + 1);
    }
  }
  return {std::move(p), {}};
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
  if (Error err = writeAtomically(joinPath({dir, "public_key.txt"}), pub + "\n")) return {{}, err};
  return {std::move(pub), {}};
}

// Signs `m`, checks the signature with the key's own public half, and writes the manifest to `path`;
// `publicKey` receives that public half as Base64.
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
  if (Error err = writeAtomically(path, w.str() + "\n")) return err;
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

  const std::string base = trimSlash(c.BaseUrl);
  const std::string packDir = joinPath({c.Channel, "packs"});
  if (Error err = platform::makeDirAll(packDir, 0755)) return {{}, wrap("mkdir " + packDir, err)};

  Published out;
  GamePacksPayload payload;
  payload.Version = c.Version;
  payload.MinVersion = c.MinVersion;
  payload.PacksNull = false;
  for (const PackSource& src : packs) {
    const std::string tmp = joinPath({packDir, ".building-" + escapePathSegment(src.Name) + ".zip"});
    if (Error err = zipFolder(src.Folder, tmp)) return {{}, wrap("pack " + src.Name, err)};
    auto sha = fileSHA256Hex(tmp);
    auto info = platform::statPath(tmp);
    if (sha.err || info.err) {
      (void)platform::removeFile(tmp);
      return {{}, wrap("pack " + src.Name, sha.err ? sha.err : info.err)};
    }
    const std::string fileName = sha.value + ".zip";
    if (Error err = platform::renameReplace(tmp, joinPath({packDir, fileName}))) {
      return {{}, wrap("pack " + src.Name, err)};
    }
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

  GamePacksManifest m;
  m.Payload = std::move(payload);
  const std::string path = joinPath({c.Channel, "channels", "stable", "game", "game_manifest.json"});
  std::string publicKey;
  if (Error err = signCheckWrite(seed, m, path, publicKey)) return {{}, err};
  out.Lines.push_back("manifest: " + path);
  out.Lines.push_back("manifest url: " + base + "/channels/stable/game/game_manifest.json");
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

Result<Published> publishLauncher(const PublishCommon& c, const std::string& launcherFile) {
  if (Error err = checkCommon(c)) return {{}, err};
  auto info = platform::statPath(launcherFile);
  if (info.err) return {{}, wrap("launcher " + launcherFile, info.err)};
  if (!info.value.isRegular) return {{}, Error::New("launcher is not a file: " + launcherFile)};
  auto seedText = loadSeed(c.KeyFile);
  if (seedText.err) return {{}, seedText.err};
  Secret seed{std::move(seedText.value)};

  auto sha = fileSHA256Hex(launcherFile);
  if (sha.err) return {{}, wrap("launcher " + launcherFile, sha.err)};
  const std::string name = baseName(launcherFile);
  const std::string destDir = joinPath({c.Channel, "launcher", sha.value});
  const std::string dest = joinPath({destDir, name});
  if (Error err = platform::makeDirAll(destDir, 0755)) return {{}, wrap("mkdir " + destDir, err)};
  std::error_code ec;
  fs::copy_file(launcherFile, dest + ".tmp", fs::copy_options::overwrite_existing, ec);
  if (ec) return {{}, Error::New("copy " + launcherFile + ": " + ec.message())};
  if (Error err = platform::renameReplace(dest + ".tmp", dest)) return {{}, wrap("copy " + launcherFile, err)};

  const std::string base = trimSlash(c.BaseUrl);
  MiniManifest m;
  m.Payload.Version = c.Version;
  m.Payload.MinVersion = c.MinVersion;
  m.Payload.LauncherURL = base + "/launcher/" + sha.value + "/" + escapePathSegment(name);
  m.Payload.LauncherSHA256 = sha.value;
  const std::string path = joinPath({c.Channel, "channels", "stable", "launcher", "latest.json"});
  std::string publicKey;
  if (Error err = signCheckWrite(seed, m, path, publicKey)) return {{}, err};
  Published out;
  out.Lines.push_back("launcher: " + std::to_string(info.value.size) + " bytes, sha256 " + sha.value + ", " +
                      m.Payload.LauncherURL);
  out.Lines.push_back("manifest: " + path);
  out.Lines.push_back("manifest url: " + base + "/channels/stable/launcher/latest.json");
  out.Lines.push_back("public key: " + publicKey);
  return {std::move(out), {}};
}

Result<Published> verifyManifest(const std::string& publicKeyBase64, const std::string& file) {
  std::string key = decodePublicKey(trimSpace(publicKeyBase64));
  if (key.empty()) return {{}, Error::New("--public-key must be 44 characters of Base64 (32 bytes)")};
  auto text = readAll(file);
  if (text.err) return {{}, text.err};
  auto doc = parseJsonDocument(text.value);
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
