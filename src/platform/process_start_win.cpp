/*
 * Launches programs on Windows through one CreateProcessW call that hands back a process and a
 * thread handle. The two public functions differ in what they do with those: startDetached closes
 * both, which leaves the process running on its own. startWatched closes the thread handle and
 * passes the process handle to a WinWatchedProcess, which waits on it and closes it when dropped.
 */
#include <windows.h>

#include "platform/process_start.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {

// Starts the program detached from the launcher's console; on success the caller owns both handles.
Error createDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                     PROCESS_INFORMATION& pi) {
  std::string cmd = quoteWindowsArg(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArg(a);
  // CreateProcessW may change the command line in place, so it needs a writable buffer.
  std::wstring wcmd = widen(cmd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  pi = {};
  // FALSE keeps the caller's inheritable handles out of the new process. An empty workDir becomes
  // null, which means the caller's current directory.
  if (!CreateProcessW(widen(program).c_str(), wcmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      workDir.empty() ? nullptr : widen(workDir).c_str(), &si, &pi)) {
    return lastSystemError();
  }
  return {};
}

class WinWatchedProcess : public WatchedProcess {
 public:
  WinWatchedProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  ~WinWatchedProcess() override { CloseHandle(process_); }
  WinWatchedProcess(const WinWatchedProcess&) = delete;
  WinWatchedProcess& operator=(const WinWatchedProcess&) = delete;

  std::uint32_t pid() const override { return pid_; }

  std::optional<int> waitForExit(std::chrono::milliseconds timeout) override {
    // A timeout of 0 only polls.
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    // The process has ended here, so an unreadable code is -1, not nothing.
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
  }

 private:
  HANDLE process_;
  DWORD pid_;
};

}  // namespace

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  PROCESS_INFORMATION pi;
  if (Error err = createDetached(program, args, workDir, pi)) return err;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<std::unique_ptr<WatchedProcess>> startWatched(const std::string& program, const std::vector<std::string>& args,
                                                     const std::string& workDir) {
  PROCESS_INFORMATION pi;
  if (Error err = createDetached(program, args, workDir, pi)) return {nullptr, err};
  CloseHandle(pi.hThread);
  return {std::make_unique<WinWatchedProcess>(pi.hProcess, pi.dwProcessId), {}};
}

}  // namespace vessa::platform
