#pragma once

#include <cstddef>
#include <string>

namespace vessa::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `rel`, spelled as the system spells paths: on Windows the separators of `rel` become
  // backslashes, as the launcher writes the paths it makes.
  std::string operator/(const std::string& rel) const {
#ifdef _WIN32
    std::string joined = path_ + "\\" + rel;
    for (char& c : joined) {
      if (c == '/') c = '\\';
    }
    return joined;
#else
    return path_ + "/" + rel;
#endif
  }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures; they throw on failure so a broken fixture cannot pass silently.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// `n` bytes that deflate cannot shrink, the same for the same seed.
std::string randomBytes(std::size_t n, unsigned seed);

}  // namespace vessa::test
