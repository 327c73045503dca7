#pragma once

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
  // path() joined with `rel`.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures; they throw on failure so a broken fixture cannot pass silently.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace vessa::test
