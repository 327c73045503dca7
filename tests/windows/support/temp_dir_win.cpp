// The Windows side of the fixture helpers: folders under the user's temporary folder (a drive path such as
// C:\users\NAME\Temp under wine too), file names passed to the wide calls as UTF-8.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/file_system.h"
#include "platform/win_text.h"
#include "support/temp_dir.h"

namespace vessa::test {

namespace {
std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::path(platform::widen(utf8)); }
}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = std::wstring(base, n) + L"vessa-test-" + std::to_wstring(rd() % 1000000000u);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = platform::narrow(dir);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() { (void)platform::removeAll(path_); }

std::string readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(fsPath(path).parent_path());
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

}  // namespace vessa::test
