#include "platform/user_dirs.h"

#include <unistd.h>

#include <cstdlib>

namespace vessa::platform {

namespace {
// The XDG variable when it holds an absolute path (a relative one is to be ignored), else HOME + `fallback`;
// empty when neither is there.
std::string xdgDir(const char* var, const char* fallback, const std::string& home) {
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return home.empty() ? std::string() : home + fallback;
}
}  // namespace

Result<UserDirs> userDirs() {
  const char* home = std::getenv("HOME");
  const std::string h = home && *home == '/' ? home : "";
  UserDirs d{xdgDir("XDG_DATA_HOME", "/.local/share", h), xdgDir("XDG_CACHE_HOME", "/.cache", h)};
  if (d.dataHome.empty() || d.cacheHome.empty()) {
    return {{}, Error::New("no home folder: HOME (or XDG_DATA_HOME and XDG_CACHE_HOME) is not an absolute path")};
  }
  return {std::move(d), {}};
}

bool canWriteInDir(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

}  // namespace vessa::platform
