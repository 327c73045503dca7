#include <windows.h>

#include "platform/process_start.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  std::string cmd = quoteWindowsArg(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArg(a);
  std::wstring wcmd = widen(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(widen(program).c_str(), wcmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      workDir.empty() ? nullptr : widen(workDir).c_str(), &si, &pi)) {
    return lastSystemError();
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace vessa::platform
