// The Windows side of runProcess: CreateProcessW with both output streams read on threads of their own, so
// neither pipe can fill up and stall the program.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "platform/win_text.h"
#include "support/process_runner.h"

namespace vessa::test {

namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void readAll(HANDLE from, std::string& into) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

// The caller's environment with `extra` ("NAME=value") added or replacing, as a wide environment block.
std::wstring environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::wstring> vars;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsW(env);
  for (const auto& kv : extra) {
    std::wstring w = platform::widen(kv);
    std::wstring name = w.substr(0, w.find(L'=') + 1);
    std::erase_if(vars, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0; });
    vars.push_back(w);
  }
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  return block + L'\0';
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::vector<std::string>& extraEnv) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite, nul;
  if (!CreatePipe(&outRead.h, &outWrite.h, &sa, 0) || !CreatePipe(&errRead.h, &errWrite.h, &sa, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + platform::quoteWindowsArg(a);
  std::wstring wcmd = platform::widen(cmd);
  std::wstring env = environmentWith(extraEnv);
  std::wstring wdir = platform::widen(workDir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = outWrite.h;
  si.hStdError = errWrite.h;
  PROCESS_INFORMATION pi{};
  ProcessResult r;
  if (!CreateProcessW(platform::widen(argv.at(0)).c_str(), wcmd.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, env.data(), workDir.empty() ? nullptr : wdir.c_str(), &si, &pi)) {
    r.err = "cannot start " + argv[0] + ": error " + std::to_string(GetLastError());
    return r;
  }
  Handle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  outWrite.reset();
  errWrite.reset();
  std::thread errReader([&] { readAll(errRead.h, r.err); });
  readAll(outRead.h, r.out);
  errReader.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(pi.hProcess, &code)) r.exitCode = static_cast<int>(code);
  return r;
}

void copyExecutable(const std::string& from, const std::string& to) {
  if (!CopyFileW(platform::widen(from).c_str(), platform::widen(to).c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + from + " to " + to);
  }
}

}  // namespace vessa::test
