// The parts of the file-system concern that are the same on every platform, built on its primitives.
#include "platform/file_system.h"

namespace vessa::platform {

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

std::string parentOf(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

}  // namespace

Error makeRealDirsBelow(const std::string& base, const std::string& path, unsigned mode,
                        std::vector<std::string>* replaced) {
  // The working folder as base: `path` is relative to it.
  const bool here = base == "." && !path.empty() && !isSep(path[0]) && path != ".";
  if (!here && (path.compare(0, base.size(), base) != 0 ||
                (path.size() > base.size() && !isSep(path[base.size()]) && !(!base.empty() && isSep(base.back()))))) {
    return Error::New("not below " + base + ": " + path);
  }
  if (Error err = makeDirAll(base, mode)) return err;
  std::size_t at = here ? 0 : base.size();
  while (at < path.size()) {
    while (at < path.size() && isSep(path[at])) ++at;
    if (at >= path.size()) break;
    std::size_t end = at;
    while (end < path.size() && !isSep(path[end])) ++end;
    const std::string dir = path.substr(0, end);
    // Parents before children: the folders below a link are looked at only once it is gone.
    if (isSymbolicLink(dir)) {
      if (Error err = removeSymbolicLink(dir)) return err;
      if (replaced) replaced->push_back(dir);
    }
    if (Error err = makeDirAll(dir, mode)) return err;
    at = end;
  }
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view content, unsigned perm) {
  std::string parent = parentOf(path);
  if (!parent.empty()) {
    if (Error err = makeDirAll(parent, 0755)) return err;
  }
  std::string tmp = path + ".tmp";
  auto f = File::open(tmp, File::Mode::WriteTruncate, perm);
  if (f.err) return f.err;
  Error err = f.value.writeAll(content);
  if (!err) err = f.value.sync();
  Error closed = f.value.close();
  if (!err) err = closed;
  // rename() replaces the old file in one step, so the target is never missing or torn.
  if (!err) err = renameReplace(tmp, path);
  if (err) (void)removeFile(tmp);
  return err;
}

}  // namespace vessa::platform
