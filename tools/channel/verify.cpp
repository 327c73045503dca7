#include "verify.h"

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <set>

#include "base/text_util.h"
#include "channel_layout.h"
#include "core/common/paths.h"
#include "core/net/net_limits.h"
#include "core/trust/file_index.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/release_notes.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "launcher_version.h"
#include "pack_index.h"
#include "platform/file_system.h"
#include "publish.h"
#include "release_check.h"

namespace vessa::channel {

namespace {

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects the findings of one manifest, each line starting with what it is about.
class Findings {
 public:
  explicit Findings(std::vector<std::string>& out) : out_(out) {}
  void add(const std::string& about, const std::string& what) { out_.push_back(about + ": " + what); }

 private:
  std::vector<std::string>& out_;
};

// The file under the channel folder that `url` names; an error says why it names none.
Result<std::string> localPathOf(const ChannelCheck& c, const std::string& urlIn) {
  const std::string url = trimSpace(urlIn);
  const std::string lower = toLowerAscii(url);
  if (!startsWith(lower, "https://") && !(c.AllowHttp && startsWith(lower, "http://"))) {
    return {{}, Error::New("not an https:// address: " + url)};
  }
  std::string rest;
  if (!c.BaseUrl.empty()) {
    std::string base = trimSpace(c.BaseUrl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!startsWith(url, base + "/")) return {{}, Error::New("not under the base address " + base + ": " + url)};
    rest = url.substr(base.size() + 1);
  } else {
    const std::size_t authority = url.find("://") + 3;
    const std::size_t slash = url.find('/', authority);
    if (slash == std::string::npos) return {{}, Error::New("names no file: " + url)};
    rest = url.substr(slash + 1);
  }
  if (rest.find_first_of("?#") != std::string::npos) {
    return {{}, Error::New("a static host serves no query or fragment: " + url)};
  }
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    int hi = i + 2 < rest.size() ? hexDigit(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? hexDigit(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return {{}, Error::New("broken %-escape: " + url)};
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  std::string_view parts = decoded;
  for (;;) {
    auto slash = parts.find('/');
    std::string_view part = parts.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
        part.find('\\') != std::string_view::npos) {
      return {{}, Error::New("names no file inside the channel folder: " + url)};
    }
    if (slash == std::string_view::npos) break;
    parts.remove_prefix(slash + 1);
  }
  return {joinPath({c.Channel, decoded}), {}};
}

// `path` with every link resolved, when that still lies inside the channel folder; a static host serving the
// folder would not follow a link out of it (or would serve what the publisher never checked), so neither does
// the check. A path that does not exist comes back as it is, for the caller to report missing.
Result<std::string> insideChannel(const ChannelCheck& c, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return {path, {}};
  const fs::path root = fs::canonical(c.Channel, ec);
  if (ec) return {{}, Error::New("cannot resolve the channel folder " + c.Channel + ": " + ec.message())};
  const std::string r = real.string(), base = root.string();
  if (r.size() <= base.size() || r.compare(0, base.size(), base) != 0 || (r[base.size()] != '/' && base != "/")) {
    return {{}, Error::New("leads out of the channel folder through a link: " + path + " -> " + r)};
  }
  return {r, {}};
}

// Checks that the file `url` names is in the folder and has the SHA-256 `sha` (and `size` when given).
void checkFile(const ChannelCheck& c, Findings& f, const std::string& about, const std::string& url,
               const std::string& sha, std::int64_t size, bool sizeKnown, std::string* localPath = nullptr) {
  auto local = localPathOf(c, url);
  if (local.err) {
    f.add(about, "url " + local.err.text());
    return;
  }
  auto real = insideChannel(c, local.value);
  if (real.err) {
    f.add(about, real.err.text());
    return;
  }
  auto info = platform::statPath(real.value);
  if (info.err || !info.value.isRegular) {
    f.add(about, "missing: " + local.value + " (for " + url + ")");
    return;
  }
  if (sizeKnown && info.value.size != size) {
    // Already wrong: hashing (or unpacking) a file of any size would tell nothing more.
    f.add(about, "size " + std::to_string(info.value.size) + " bytes, the manifest says " + std::to_string(size) +
                     ": " + local.value);
    return;
  }
  if (localPath) *localPath = real.value;
  auto want = normalizeSHA256Hex(sha);
  if (want.err) {
    f.add(about, "manifest sha256: " + want.err.text());
    return;
  }
  auto got = fileSHA256Hex(real.value);
  if (got.err) {
    f.add(about, "read " + local.value + ": " + got.err.text());
  } else if (got.value != want.value) {
    f.add(about, "sha256 " + got.value + ", the manifest says " + want.value + ": " + local.value);
  }
}

// Pre-release versions only outside the stable channel, which launchers that order by three numbers read.
void checkVersions(const ChannelCheck& c, Findings& f, const std::string& about, const std::string& version,
                   const std::string& minVersion) {
  auto ok = [&](const std::string& v) {
    return c.ChannelName == kStableChannel ? isPlainVersion(v) : isReleaseVersion(v);
  };
  if (!ok(version)) f.add(about, "version is not MAJOR.MINOR.PATCH: \"" + version + "\"");
  if (!minVersion.empty()) {
    if (!ok(minVersion)) f.add(about, "minVersion is not MAJOR.MINOR.PATCH: \"" + minVersion + "\"");
    if (CompareVersions(minVersion, version) > 0) f.add(about, "minVersion " + minVersion + " is above " + version);
  }
}

// Reads the manifest at `path` into `m`; false (with a finding) when there is none to check.
template <class Manifest>
bool readManifest(const ChannelCheck& c, Findings& f, const std::string& about, const std::string& path,
                  Error (*parse)(std::string_view, Manifest&), Manifest& m) {
  auto real = insideChannel(c, path);
  if (real.err) {
    f.add(about, real.err.text());
    return false;
  }
  bool notFound = false;
  // The launcher refuses a manifest above this size unread; so does the check, rather than read it whole.
  auto text = platform::readWholeFile(real.value, &notFound, kManifestMaxBytes);
  if (text.err) {
    f.add(about, notFound ? "missing: " + path : "read " + path + ": " + text.err.text());
    return false;
  }
  if (Error err = parse(text.value, m)) {
    f.add(about, "invalid manifest json: " + err.text());
    return false;
  }
  return true;
}

// The release notes beside the game manifest, when there are any: signed with the game key; notes for another
// version are not shown by launchers, which the summary says.
void checkReleaseNotes(const ChannelCheck& c, Findings& f, const std::string& manifestPath, const std::string& version,
                       std::vector<std::string>& summary) {
  const std::string about = "release notes";
  const std::string path = joinPath({dirName(manifestPath), kReleaseNotesFile});
  if (platform::statPath(path).err) return;
  auto real = insideChannel(c, path);
  if (real.err) {
    f.add(about, real.err.text());
    return;
  }
  auto text = platform::readWholeFile(real.value, nullptr, kReleaseNotesMaxBytes);
  ReleaseNotes notes;
  if (text.err) {
    f.add(about, "read " + path + ": " + text.err.text());
    return;
  }
  if (Error err = parseReleaseNotes(text.value, notes)) {
    f.add(about, "invalid: " + err.text());
    return;
  }
  if (Error err = notes.Verify(c.GameKey)) f.add(about, "signature invalid: " + err.text());
  summary.push_back(notes.Payload.Version == version
                        ? "release notes: for " + version + ", " + std::to_string(notes.Payload.Notes.size()) + " bytes"
                        : "warning: the release notes are for " + notes.Payload.Version + ", not the published " +
                              version + "; launchers do not show them");
}

void checkIndexes(const ChannelCheck& c, Findings& f, const std::string& manifestPath, const GamePacksManifest& m,
                  const std::vector<std::string>& packFiles, std::vector<std::string>& summary);

void checkGame(const ChannelCheck& c, std::vector<std::string>& out, std::vector<std::string>& summary) {
  Findings f(out);
  const std::string about = "game manifest";
  const std::string path = joinPath({c.Channel, gameManifestRel(c.ChannelName)});
  GamePacksManifest m;
  if (!readManifest(c, f, about, path, parseGamePacksManifest, m)) return;
  if (Error err = m.Verify(c.GameKey)) f.add(about, "signature invalid: " + err.text());
  checkVersions(c, f, about, m.Payload.Version, m.Payload.MinVersion);
  if (m.Payload.Packs.empty()) f.add(about, "manifest has no packs");
  std::set<std::string> names;
  std::vector<ReleasePack> release;
  std::vector<std::string> packFiles;
  bool wholeRelease = true;
  for (const GamePackItem& p : m.Payload.Packs) {
    const std::string packAbout = "pack " + p.Name;
    packFiles.emplace_back();
    if (trimSpace(p.Name).empty() || trimSpace(p.URL).empty() || trimSpace(p.SHA256).empty()) {
      f.add(packAbout, "invalid pack entry: a blank name, url or sha256");
      continue;
    }
    if (!names.insert(p.Name).second) f.add(packAbout, "name used twice");
    const std::string format = toLowerAscii(trimSpace(p.Format));
    if (!format.empty() && format != "zip") f.add(packAbout, "unsupported pack format: " + format);
    if (Error err = checkTargetDir(trimSpace(p.TargetDir))) f.add(packAbout, err.text());
    std::string local;
    checkFile(c, f, packAbout, p.URL, p.SHA256, p.Size, true, &local);
    if (!local.empty()) {
      packFiles.back() = local;
      for (const auto& problem : packArchiveProblems(local)) f.add(packAbout, problem);
      release.push_back({p.Name, local, trimSpace(p.TargetDir)});
    } else {
      wholeRelease = false;
    }
  }
  // What the packs give together is only known when every one of them is there.
  if (wholeRelease && !release.empty()) {
    const ReleaseCheck r = checkRelease(release);
    if (r.Unreadable.empty() && !r.Missing.empty()) f.add("game release", missingFilesText(r.Missing));
    for (const auto& path : r.WrittenTwice) {
      summary.push_back("warning: written by more than one pack, the later one wins: " + path);
    }
  }
  summary.push_back("game manifest: version " + m.Payload.Version + ", " + std::to_string(m.Payload.Packs.size()) +
                    " pack" + (m.Payload.Packs.size() == 1 ? "" : "s"));
  checkIndexes(c, f, path, m, packFiles, summary);
  checkReleaseNotes(c, f, path, m.Payload.Version, summary);
}

// The signed index document of the manifest's version and every index it names: signed with the game key,
// for the same version and the same packs, each index file whole and agreeing with its pack entry by entry.
// A channel without the document is sound (launchers then fetch whole packs); it is said in the summary.
void checkIndexes(const ChannelCheck& c, Findings& f, const std::string& manifestPath, const GamePacksManifest& m,
                  const std::vector<std::string>& packFiles, std::vector<std::string>& summary) {
  const std::string about = "index document";
  const std::string path = fileIndexDocumentPath(manifestPath, m.Payload.Version);
  FileIndexDocument d;
  auto real = insideChannel(c, path);
  if (real.err) {
    f.add(about, real.err.text());
    return;
  }
  bool notFound = false;
  auto text = platform::readWholeFile(real.value, &notFound, kIndexDocumentMaxBytes);
  if (text.err) {
    if (notFound) {
      summary.push_back("file indexes: none for version " + m.Payload.Version + " (launchers fetch whole packs)");
    } else {
      f.add(about, "read " + path + ": " + text.err.text());
    }
    return;
  }
  if (Error err = parseFileIndexDocument(text.value, d)) {
    f.add(about, err.text());
    return;
  }
  if (Error err = d.Verify(c.GameKey)) f.add(about, "signature invalid: " + err.text());
  if (d.Payload.Version != m.Payload.Version) {
    f.add(about, "for version " + d.Payload.Version + ", the manifest is " + m.Payload.Version);
  }
  if (d.Payload.Packs.size() != m.Payload.Packs.size()) {
    f.add(about, "names " + std::to_string(d.Payload.Packs.size()) + " packs, the manifest " +
                     std::to_string(m.Payload.Packs.size()));
  }
  for (std::size_t i = 0; i < std::min(d.Payload.Packs.size(), m.Payload.Packs.size()); ++i) {
    const FileIndexRef& r = d.Payload.Packs[i];
    const GamePackItem& p = m.Payload.Packs[i];
    const std::string indexAbout = "file index of " + p.Name;
    if (r.Pack != p.Name || r.PackSHA256 != toLowerAscii(trimSpace(p.SHA256))) {
      f.add(indexAbout, "names pack " + r.Pack + " sha256 " + r.PackSHA256 + ", the manifest has " + p.SHA256);
      continue;
    }
    std::string local;
    checkFile(c, f, indexAbout, r.URL, r.SHA256, r.Size, true, &local);
    if (local.empty() || packFiles[i].empty()) continue;
    auto indexText = platform::readWholeFile(local, nullptr, kFileIndexMaxBytes);
    if (indexText.err) {
      f.add(indexAbout, "read " + local + ": " + indexText.err.text());
      continue;
    }
    for (const auto& problem : fileIndexProblems(indexText.value, packFiles[i], r.PackSHA256)) {
      f.add(indexAbout, problem);
    }
  }
  summary.push_back("file indexes: version " + d.Payload.Version + ", " + std::to_string(d.Payload.Packs.size()) +
                    " checked against their packs");
}

void checkLauncher(const ChannelCheck& c, std::vector<std::string>& out, std::vector<std::string>& summary,
                   const std::string& os = "") {
  Findings f(out);
  const std::string about = os.empty() ? "launcher manifest" : "launcher manifest (" + os + ")";
  const std::string path = joinPath({c.Channel, launcherManifestRel(c.ChannelName, os)});
  MiniManifest m;
  if (!readManifest(c, f, about, path, parseMiniManifest, m)) return;
  if (Error err = m.Verify(c.LauncherKey)) f.add(about, "signature invalid: " + err.text());
  checkVersions(c, f, about, m.Payload.Version, m.Payload.MinVersion);
  std::string local;
  checkFile(c, f, "launcher", m.Payload.LauncherURL, m.Payload.LauncherSHA256, 0, false, &local);
  if (!local.empty() && c.CheckProgramVersion) {
    auto own = launcherProgramVersion(local);
    if (own.err) {
      f.add("launcher", "cannot tell its version: " + own.err.text());
    } else if (own.value != m.Payload.Version) {
      f.add("launcher", "the program says it is version " + own.value + ", the manifest says " + m.Payload.Version);
    }
  }
  if (!m.Payload.UpdaterURL.empty()) {
    checkFile(c, f, "updater", m.Payload.UpdaterURL, m.Payload.UpdaterSHA256, 0, false);
  }
  summary.push_back(about + ": version " + m.Payload.Version);
}

// What is wrong with one entry, or an empty text: its path, and whether it reads to its end.
std::string entryProblem(zip_t* z, zip_uint64_t index, const std::string& name, char* buf, std::size_t bufSize) {
  // The launcher unpacks each pack into a folder of its own; the same tests as there, on a stand-in path.
  const std::string dest = "/staging";
  std::string slashed = name;
  for (auto& ch : slashed) {
    if (ch == '\\') ch = '/';
  }
  if (slashed.find("../") != std::string::npos || startsWith(slashed, "/")) return "invalid zip entry path: " + name;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  bool isDir = !slashed.empty() && slashed.back() == '/';
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) == 0) {
    isDir = isDir || (opsys == ZIP_OPSYS_UNIX ? S_ISDIR(attr >> 16) : (attr & 0x10) != 0);
  }
  const std::string target = cleanPath(dest + "/" + slashed);
  if (!startsWith(target, dest + "/") && !(isDir && target == dest)) return "zip entry escapes dest dir: " + name;
  if (isDir) return "";
  // Reading every entry to its end is what makes libzip compare its CRC-32 and size.
  std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(z, index, 0));
  if (!entry) return "entry " + name + ": " + lowerFirstLetter(zip_strerror(z));
  for (;;) {
    zip_int64_t n = zip_fread(entry.get(), buf, bufSize);
    if (n == 0) return "";
    if (n < 0) return "entry " + name + ": " + lowerFirstLetter(zip_file_strerror(entry.get()));
  }
}

}  // namespace

std::vector<std::string> packArchiveProblems(const std::string& path) {
  std::vector<std::string> problems;
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    problems.push_back("not a valid ZIP archive: " + lowerFirstLetter(zip_error_strerror(&ze)));
    zip_error_fini(&ze);
    return problems;
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count <= 0) problems.push_back("the archive holds no entries");
  char buf[64 * 1024];
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, 0);
    if (!raw) {
      problems.push_back("entry " + std::to_string(i) + ": " + lowerFirstLetter(zip_strerror(z.get())));
      continue;
    }
    if (std::string problem = entryProblem(z.get(), index, raw, buf, sizeof buf); !problem.empty()) {
      problems.push_back(std::move(problem));
    }
  }
  return problems;
}

std::vector<std::string> verifyChannel(const ChannelCheck& c, std::vector<std::string>& summary) {
  std::vector<std::string> findings;
  if (!dirExists(c.Channel)) {
    findings.push_back("not a folder: " + c.Channel);
    return findings;
  }
  checkGame(c, findings, summary);
  checkLauncher(c, findings, summary);
  // Launchers of each platform read a manifest of their own where one is published.
  for (const char* os : {"linux", "windows"}) {
    if (!platform::statPath(joinPath({c.Channel, launcherManifestRel(c.ChannelName, os)})).err) {
      checkLauncher(c, findings, summary, os);
    }
  }
  return findings;
}

}  // namespace vessa::channel
