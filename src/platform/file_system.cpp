// The parts of the file-system concern that are the same on every platform, built on its primitives.
#include "platform/file_system.h"

namespace vessa::platform {

namespace {

std::string parentOf(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

}  // namespace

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
