// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "platform/self_process.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

Result<std::string> executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    // A path that does not fit is cut and the return value equals the buffer size, so only n <
    // size means a whole path. Otherwise the buffer doubles (260, 520, 1040) and the call is
    // repeated.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {{}, lastSystemError()};
    if (n < buf.size()) return {narrow(std::wstring(buf.data(), n)), {}};
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  // If the split fails, argv is used as it came, without conversion.
  if (!wide) {
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(wide[i]));
  // The array and its strings are one block, freed by this single call once narrow has read them.
  LocalFree(wide);
  return out;
}

std::uint32_t currentPid() { return GetCurrentProcessId(); }

}  // namespace vessa::platform
