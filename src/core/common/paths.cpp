#include "core/common/paths.h"

#include <vector>

#include "base/text_util.h"
#include "platform/file_system.h"
#include "platform/self_process.h"
#include "platform/user_dirs.h"

namespace vessa {

namespace {
constexpr unsigned kDirMode = 0755;
bool isSep(char c) { return c == '/' || c == kPathSeparator; }

#ifdef _WIN32
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// End of the path element that starts at `from` (the next separator or the end).
size_t elementEnd(std::string_view p, size_t from) {
  while (from < p.size() && !isSep(p[from])) ++from;
  return from;
}

// Length of the volume that starts a Windows path, the part ".." never climbs above and that is kept as it
// is: a drive ("C:"), a share (\\server\share), or a path with the long-path or device prefix together
// with what it names (\\?\C:, \\?\UNC\server\share, \\.\pipe). 0 when there is none.
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isAsciiLetter(p[0])) return 2;
  if (p.size() < 3 || !isSep(p[0]) || !isSep(p[1])) return 0;
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 2 && rest[1] == ':' && isAsciiLetter(rest[0])) return 6;
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
        (rest[2] == 'C' || rest[2] == 'c') && isSep(rest[3])) {
      size_t server = elementEnd(p, 8);
      return server < p.size() ? elementEnd(p, server + 1) : server;
    }
    return elementEnd(p, 4);
  }
  if (isSep(p[2])) return 0;  // three or more separators: a rooted path on the current drive
  size_t server = elementEnd(p, 2);
  return server < p.size() ? elementEnd(p, server + 1) : server;
}
#else
size_t volumeLength(std::string_view) { return 0; }
#endif
}  // namespace

void writeJson(JsonWriter& w, const Paths& p) {
  w.beginObject();
  w.key("root").string(p.Root);
  w.key("game").string(p.Game);
  w.key("data").string(p.Data);
  w.key("cache").string(p.Cache);
  w.key("staging").string(p.Staging);
  w.key("logs").string(p.Logs);
  if (p.SystemInstall) w.key("systemInstall").boolean(true);
  w.endObject();
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const size_t vol = volumeLength(path);
  std::string volume(path.substr(0, vol));
  for (char& c : volume) {
    if (isSep(c)) c = kPathSeparator;
  }
  // Below a share or a prefixed volume every path starts at that volume's root.
  const bool rooted = (vol < path.size() && isSep(path[vol])) || (vol > 2 && isSep(path[0]));
  std::vector<std::string_view> parts;
  size_t i = vol;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !isSep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  // A share alone is written without a separator after it; a drive's root ("C:\", "\\?\C:\") with one.
  const bool drive = vol >= 2 && path[vol - 1] == ':';
  if (rooted && (vol == 0 || drive || !parts.empty())) out += kPathSeparator;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kPathSeparator;
    out += parts[k];
  }
  if (out.size() == vol && (vol == 0 || !rooted)) out += ".";  // "." for nothing, "C:." for the drive's current folder
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += kPathSeparator;
    joined += p;
  }
  if (joined.empty()) return {};
  return cleanPath(joined);
}

std::string dirName(std::string_view path) {
  // The volume (C:, \\server\share) stays: the folder of "C:\launcher.exe" is "C:\", not "C:".
  const size_t vol = volumeLength(path);
  auto pos = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
  if (pos == std::string_view::npos || pos < vol) {
    // Nothing but the volume: a share is its own root, a drive alone names its current folder.
    return vol > 2 ? cleanPath(path.substr(0, vol)) : cleanPath(std::string(path.substr(0, vol)) + ".");
  }
  return cleanPath(path.substr(0, pos + 1));
}

bool pathWithin(std::string_view path, std::string_view dir, bool orSame) {
  const std::string p = toLowerAscii(cleanPath(path));
  std::string d = toLowerAscii(cleanPath(dir));
  if (p == d) return orSame;
  if (d.empty() || !isSep(d.back())) d += kPathSeparator;  // a drive root "c:\\" already ends in one
  return startsWith(p, d);
}

bool hasNonPortableElement(std::string_view rel) {
  static constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  size_t i = 0;
  while (i < rel.size()) {
    size_t start = i;
    while (i < rel.size() && !isSep(rel[i]) && rel[i] != '\\') ++i;
    std::string_view el = rel.substr(start, i - start);
    ++i;
    if (el.empty() || el == "." || el == "..") continue;
    if (el.find(':') != std::string_view::npos || el.back() == '.' || el.back() == ' ') return true;
    // A device name is reserved with any extension and with spaces before it.
    std::string stem = toLowerAscii(el.substr(0, el.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (auto d : kDevices) {
      if (stem == d) return true;
    }
    if (stem.size() == 4 && (startsWith(stem, "com") || startsWith(stem, "lpt")) && stem[3] >= '1' && stem[3] <= '9')
      return true;
  }
  return false;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  auto pos = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
  return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

bool dirExists(const std::string& path) {
  auto info = platform::statPath(path);
  return !info.err && info.value.isDir;
}

Paths pathsFromRoot(const std::string& root) {
  Paths p;
  p.Root = cleanPath(root);
  p.Game = joinPath({p.Root, "game"});
  p.Data = joinPath({p.Root, "data"});
  p.Cache = joinPath({p.Root, "cache"});
  p.Staging = joinPath({p.Root, "staging"});
  p.Logs = joinPath({p.Root, "cache", "logs"});
  return p;
}

Paths userPaths(const std::string& dataHome, const std::string& cacheHome) {
  Paths p = pathsFromRoot(joinPath({dataHome, "vessa-launcher"}));
  p.Cache = joinPath({cacheHome, "vessa-launcher"});
  p.Logs = joinPath({p.Cache, "logs"});
  p.SystemInstall = true;
  return p;
}

std::string chooseRoot(const std::string& exeDir, const std::string& workDir) {
  if (!dirExists(joinPath({exeDir, "game"})) && !workDir.empty() && dirExists(joinPath({workDir, "game"}))) {
    return workDir;
  }
  return exeDir;
}

Result<Paths> ResolvePaths() {
  auto exe = platform::executablePath();
  if (exe.err) return {{}, exe.err};
  const std::string exeDir = dirName(exe.value);
  std::string root = chooseRoot(exeDir, platform::workingDirectory());
  if (root == exeDir && !platform::canWriteInDir(exeDir)) {
    auto home = platform::userDirs();
    if (home.err) return {{}, wrap("launcher folder " + exeDir + " is not writable", home.err)};
    return {userPaths(home.value.dataHome, home.value.cacheHome), {}};
  }
  return {pathsFromRoot(root), {}};
}

Error Paths::Ensure() const {
  for (const std::string* dir : {&Game, &Data, &Cache, &Staging, &Logs}) {
    // The launcher's own folders are its alone: a link found at one of them is replaced by a real folder
    // before anything (state, log, downloads) is written, so nothing lands where the link points. The game
    // folder may be a link the player made to another disk.
    // A system-wide install keeps its cache (and log) folder in the player's cache folder, beside the root.
    const std::string base = SystemInstall && (dir == &Cache || dir == &Logs) ? dirName(Cache) : Root;
    Error err = dir == &Game ? platform::makeDirAll(*dir, kDirMode) : platform::makeRealDirsBelow(base, *dir, kDirMode);
    if (err) return wrap("mkdir " + *dir, err);
  }
  return {};
}

std::string siblingPath(std::string_view file, std::string_view name) {
  file = file.substr(0, file.find_first_of("?#"));
  const auto slash = file.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(file.substr(0, slash + 1)) + std::string(name);
}

}  // namespace vessa
