/*
 * Finds the launcher's root folder and derives its working folders from it, with helpers that edit
 * paths purely as text. ResolvePaths starts from the executable's folder, lets chooseRoot swap it
 * for the working directory, and hands the winner to pathsFromRoot. None of these steps creates a
 * folder; Ensure does, so it must run before anything relies on the folders being there.
 */
#include "core/app/paths.h"

#include <vector>

#include "platform/file_system.h"
#include "platform/self_process.h"

namespace vessa {

namespace {
constexpr unsigned kDirMode = 0755;
bool isSep(char c) { return c == '/' || c == kPathSeparator; }
}  // namespace

void writeJson(JsonWriter& w, const Paths& p) {
  w.beginObject();
  w.key("root").string(p.Root);
  w.key("game").string(p.Game);
  w.key("data").string(p.Data);
  w.key("cache").string(p.Cache);
  w.key("staging").string(p.Staging);
  w.key("logs").string(p.Logs);
  w.endObject();
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = isSep(path.front());
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !isSep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    // A ".." removes the part before it, so "a/b/../c" becomes "a/c". With nothing to remove, a
    // relative path keeps it ("../x" stays), while a rooted one drops it because nothing lies
    // above the root.
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out += kPathSeparator;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kPathSeparator;
    out += parts[k];
  }
  // Reached when a relative path cancels itself out, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += kPathSeparator;
    joined += p;
  }
  // Returns early because cleanPath would turn an empty text into ".", the current folder.
  if (joined.empty()) return {};
  return cleanPath(joined);
}

std::string dirName(std::string_view path) {
  auto pos = path.find_last_of(kPathSeparator == '/' ? "/" : "/\\");
  if (pos == std::string_view::npos) return ".";
  if (pos == 0) return std::string(1, kPathSeparator);
  return cleanPath(path.substr(0, pos));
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

std::string chooseRoot(const std::string& exeDir, const std::string& workDir) {
  // The working directory wins only when it has a "game" folder and the executable's folder has
  // none; if neither has one, the executable's folder stays.
  if (!dirExists(joinPath({exeDir, "game"})) && !workDir.empty() && dirExists(joinPath({workDir, "game"}))) {
    return workDir;
  }
  return exeDir;
}

Result<Paths> ResolvePaths() {
  auto exe = platform::executablePath();
  if (exe.err) return {{}, exe.err};
  std::string root = chooseRoot(dirName(exe.value), platform::workingDirectory());
  return {pathsFromRoot(root), {}};
}

Error Paths::Ensure() const {
  for (const std::string* dir : {&Game, &Data, &Cache, &Staging, &Logs}) {
    // The first failure ends the loop, and folders made before it remain.
    if (Error err = platform::makeDirAll(*dir, kDirMode)) return wrap("mkdir " + *dir, err);
  }
  return {};
}

}  // namespace vessa
