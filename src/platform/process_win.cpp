// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <unordered_set>

#include "base/text_util.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The absolute form of `path`, of any length; `path` itself when the system cannot make one.
std::wstring fullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return full;
}

std::string lowerWide(const wchar_t* name) {
  std::wstring w(name);
  CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));  // full Unicode lower-casing
  return narrow(w);
}

// The image names to look for, trimmed and lower-cased as the snapshot's names are compared; blanks dropped.
std::unordered_set<std::string> lowerImageNames(const std::vector<std::string>& imageNames) {
  std::unordered_set<std::string> want;
  for (const auto& n : imageNames) {
    std::string t = trimSpace(n);
    if (t.empty()) continue;
    std::wstring w = widen(t);
    CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
    want.insert(narrow(w));
  }
  return want;
}

}  // namespace

Result<std::vector<std::uint32_t>> findPIDsByImageNames(const std::vector<std::string>& imageNames) {
  const std::unordered_set<std::string> want = lowerImageNames(imageNames);
  if (want.empty()) return {{}, {}};
  UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return {{}, lastSystemError()};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snap.get(), &entry)) return {{}, lastSystemError()};
  std::vector<std::uint32_t> pids;
  for (;;) {
    if (entry.szExeFile[0] != L'\0' && want.count(lowerWide(entry.szExeFile))) pids.push_back(entry.th32ProcessID);
    if (!Process32NextW(snap.get(), &entry)) {
      DWORD e = GetLastError();
      if (e == ERROR_NO_MORE_FILES) return {std::move(pids), {}};
      return {{}, systemError(static_cast<int>(e))};
    }
  }
}

Result<std::vector<std::uint32_t>> findPIDsByExecutablePath(const std::string& path) {
  // Both sides in one spelling: a program started through a long path reports its image without or with
  // the \\?\ prefix, and in whatever letter case it was started with.
  std::wstring want = comparablePath(fullPath(widen(path)));
  UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return {{}, lastSystemError()};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::uint32_t> pids;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!h) continue;
    std::wstring image(32768, L'\0');  // the longest path Windows has
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, image.data(), &size)) continue;
    image.resize(size);
    if (comparablePath(image) == want) pids.push_back(entry.th32ProcessID);
  }
  return {std::move(pids), {}};
}

Result<std::vector<std::uint32_t>> findPIDsInFolder(const std::string& dir,
                                                    const std::vector<std::string>& imageNames) {
  const std::unordered_set<std::string> want = lowerImageNames(imageNames);
  if (want.empty() || dir.empty()) return {{}, {}};
  std::wstring folder = comparablePath(fullPath(widen(dir)));
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snap.get() == INVALID_HANDLE_VALUE) return {{}, lastSystemError()};
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::uint32_t> pids;
  for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
    if (entry.szExeFile[0] == L'\0' || !want.count(lowerWide(entry.szExeFile))) continue;
    // The image's full path; another user's process cannot be opened and is never the game.
    UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!h) continue;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(h.get(), 0, image.data(), &size)) continue;
    image.resize(size);
    if (comparablePath(image).rfind(folder, 0) == 0) pids.push_back(entry.th32ProcessID);
  }
  return {std::move(pids), {}};
}

namespace {

struct CloseRequest {
  const std::unordered_set<DWORD>* pids;
};

BOOL CALLBACK closeWindowOf(HWND window, LPARAM param) {
  const auto* request = reinterpret_cast<const CloseRequest*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // Top-level windows only (EnumWindows lists no others), as the close button of each would.
  if (request->pids->count(pid)) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

Error askPIDsToClose(const std::vector<std::uint32_t>& pids) {
  std::unordered_set<DWORD> set(pids.begin(), pids.end());
  if (set.empty()) return {};
  CloseRequest request{&set};
  if (!EnumWindows(closeWindowOf, reinterpret_cast<LPARAM>(&request))) return lastSystemError();
  return {};
}

CommandOutput killPIDTrees(const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return {};
  // The system's own whole-tree kill, by process identifier: only these processes and their children.
  std::vector<std::string> args;
  for (std::uint32_t pid : pids) {
    args.push_back("/PID");
    args.push_back(std::to_string(pid));
  }
  args.push_back("/F");
  args.push_back("/T");
  return runCmd("taskkill", args);
}

bool isPIDRunning(std::uint32_t pid) {
  UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(h.get(), &code)) return false;
  return code == STILL_ACTIVE;
}

Error terminatePID(std::uint32_t pid) {
  UniqueHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h) return GetLastError() == ERROR_INVALID_PARAMETER ? Error() : lastSystemError();  // gone already
  if (TerminateProcess(h.get(), 1)) return {};
  // Refused because it is ending already: that is what was asked for.
  if (WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0) return {};
  return lastSystemError();
}

CommandOutput killByImageName(const std::string& imageName) {
  std::string name = trimSpace(imageName);
  if (name.empty()) return {"", Error::New("empty image name")};
  return runCmd("taskkill", {"/IM", name, "/F", "/T"});
}

CommandOutput runCmd(const std::string& program, const std::vector<std::string>& args) {
  // Each argument quoted by the rules the C runtime uses to split a command line, so every argument
  // arrives as exactly one argument.
  std::string cmd = quoteWindowsArg(program);
  for (const auto& a : args) cmd += " " + quoteWindowsArg(a);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return {"", lastSystemError()};
  UniqueHandle reader(readEnd), writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  UniqueHandle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  std::wstring wcmd = widen(cmd);
  if (!CreateProcessW(nullptr, wcmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return {"", wrap("exec: \"" + program + "\"", lastSystemError())};
  }
  UniqueHandle proc(pi.hProcess), thread(pi.hThread);
  writer.reset();
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  out = trimSpace(out);
  if (code == 0) return {out, {}};
  return {out, Error::New("exit status " + std::to_string(code))};
}

}  // namespace vessa::platform
