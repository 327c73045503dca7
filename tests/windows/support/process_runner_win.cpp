// The Windows side of the test processes: CreateProcessW. A program run to its end has both output streams
// read on threads of their own, so neither pipe can fill up and stall it.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/win_text.h"
#include "support/process_runner.h"

namespace vessa::test {

namespace {

// Owns one Win32 handle and closes it on every way out of a scope, including a throw. Both null
// and INVALID_HANDLE_VALUE count as "nothing to close", because CreateFileW reports failure with
// the latter.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  // Setting h to null makes a second call harmless, so a handle can be closed early and the
  // destructor still runs over it.
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Ends when ReadFile fails, which on a pipe happens once the last write handle to it is closed.
// Bytes are kept as they come, so "\r\n" stays in the text.
void readAll(HANDLE from, std::string& into) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

// The caller's environment with `extra` ("NAME=value") added or replacing, as a wide environment block.
std::wstring environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::wstring> vars;
  wchar_t* env = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings; an empty string marks its end.
  for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsW(env);
  for (const auto& kv : extra) {
    std::wstring w = platform::widen(kv);
    // The name is taken with its "=", so an entry "PATH=x" replaces "Path=..." but leaves
    // "PATHEXT=..." alone. Each entry of `extra` must therefore contain "=".
    std::wstring name = w.substr(0, w.find(L'=') + 1);
    std::erase_if(vars, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0; });
    vars.push_back(w);
  }
  // Builds the same layout that was read above: "A=1" and "B=2" become A=1\0B=2\0\0.
  std::wstring block;
  for (const auto& v : vars) block += v + L'\0';
  return block + L'\0';
}

}  // namespace

namespace {

// The command line and environment block of a start, kept alive until CreateProcessW has read them.
struct StartInfo {
  std::wstring cmd, env, dir;
  StartInfo(const std::vector<std::string>& argv, const ProcessOptions& o) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + platform::quoteWindowsArg(a);
    cmd = platform::widen(line);
    env = environmentWith(o.env);
    dir = platform::widen(o.workDir);
  }
};

// Starts `argv` with the given handles as its standard output and error (null: NUL); fills `pi`.
bool start(const std::vector<std::string>& argv, const ProcessOptions& o, HANDLE out, HANDLE err,
           PROCESS_INFORMATION& pi, std::string& why) {
  // argv[0] is read below, both as the application name and in the error text.
  if (argv.empty()) {
    why = "no program to start";
    return false;
  }
  // Inheritable, since the child can use a standard handle only if it inherits it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle nul;
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                      nullptr);
  StartInfo info(argv, o);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // Input is NUL in every case, so a program that reads it gets end of file instead of waiting on
  // the tests' console.
  si.hStdInput = nul.h;
  si.hStdOutput = out ? out : nul.h;
  si.hStdError = err ? err : nul.h;
  // The application name is left to the command line when the program may be found on PATH.
  std::wstring app = platform::widen(argv[0]);
  // The command line is passed as a writable buffer because CreateProcessW may change it in place.
  // An empty workDir leaves the child in this process's current folder.
  if (!CreateProcessW(o.searchPath ? nullptr : app.c_str(), info.cmd.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, info.env.data(), o.workDir.empty() ? nullptr : info.dir.c_str(), &si,
                      &pi)) {
    why = "cannot start " + argv[0] + (o.workDir.empty() ? "" : " in " + o.workDir) + ": error " +
          std::to_string(GetLastError());
    return false;
  }
  // The process handle stays open in `pi` and belongs to the caller from here on.
  CloseHandle(pi.hThread);
  return true;
}

// Codes above INT_MAX come out negative: 0xC0000005 (access violation) gives -1073741819. -1 also
// stands for a code that could not be read.
int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead.h, &outWrite.h, &sa, 0) || !CreatePipe(&errRead.h, &errWrite.h, &sa, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // CreatePipe made both ends inheritable. The child must get the write ends only; holding a read
  // end, it would keep its own pipe alive after this side closed.
  SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
  ProcessResult r;
  PROCESS_INFORMATION pi{};
  // A failed start is not thrown: the reason is in r.err and the other fields keep their defaults.
  if (!start(argv, options, outWrite.h, errWrite.h, pi, r.err)) return r;
  Handle process;
  process.h = pi.hProcess;
  // This process's copies of the write ends must go before the readers are joined; while one is
  // open the pipes never report their end and the joins would not return.
  outWrite.reset();
  errWrite.reset();
  // At the deadline the program is ended, which closes its ends of the pipes and so ends the readers.
  std::thread errReader([&] { readAll(errRead.h, r.err); });
  std::thread outReader([&] { readAll(outRead.h, r.out); });
  // A timeout of zero or less means no deadline.
  const DWORD wait = options.timeout.count() > 0 ? static_cast<DWORD>(options.timeout.count()) : INFINITE;
  if (WaitForSingleObject(pi.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only requests the end, so wait until the process is really gone.
    WaitForSingleObject(pi.hProcess, INFINITE);
    r.timedOut = true;
  }
  // The readers fill r through references, so both must finish before r is used or returned.
  // Output still in the pipes after the exit is collected here too.
  outReader.join();
  errReader.join();
  r.exitCode = r.timedOut ? -1 : exitCodeOf(pi.hProcess);
  return r;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::vector<std::string>& extraEnv) {
  ProcessOptions o;
  o.workDir = workDir;
  o.env = extraEnv;
  return runProcess(argv, o);
}

// With pipeOutput, standard output goes to the pipe for readLine and errors go to the log;
// otherwise both go to the log. Without a logPath the log handle stays null, which start() turns
// into NUL.
Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle log, outRead, outWrite;
  if (!options.logPath.empty()) {
    // Append access alone puts each write at the end of the file, so earlier content stays and the
    // two streams do not overwrite each other. The share modes let a test read or delete the log
    // meanwhile.
    log.h = CreateFileW(platform::widen(options.logPath).c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (log.h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + options.logPath);
  }
  if (options.pipeOutput) {
    if (!CreatePipe(&outRead.h, &outWrite.h, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  }
  PROCESS_INFORMATION pi{};
  std::string why;
  if (!start(argv, options, options.pipeOutput ? outWrite.h : log.h, log.h, pi, why)) throw std::runtime_error(why);
  process_ = pi.hProcess;
  pid_ = static_cast<int>(pi.dwProcessId);
  // Ownership moves to the member; clearing the local keeps its destructor from closing the
  // handle. The local write end does close on return, so readLine can see the end of the output.
  outRead_ = outRead.h;
  outRead.h = nullptr;
}

Process::~Process() {
  // Must come before the handles are closed, since it still uses process_.
  kill();
  if (outRead_) CloseHandle(outRead_);
  if (process_) CloseHandle(process_);
}

bool Process::running() { return !waitExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
  // The first exit seen is kept, so later calls give the same code, also after kill().
  if (exit_) return exit_;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  exit_ = exitCodeOf(process_);
  return exit_;
}

void Process::kill() {
  if (exit_) return;
  TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  // Recorded even if the program had already ended by itself unnoticed; call waitExit first when
  // its real code matters.
  exit_ = -1;
}

void Process::stop() { kill(); }

// Blocks until a whole line or the end of the output arrives. For "a\r\nb" it returns "a", then
// "b" at the end, then nullopt. Without pipeOutput it returns nullopt at once.
std::optional<std::string> Process::readLine() {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      // The nl > 0 test keeps an empty line from looking at the character before the buffer's
      // start.
      std::string line = pending_.substr(0, nl > 0 && pending_[nl - 1] == '\r' ? nl - 1 : nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    DWORD n = 0;
    if (!outRead_ || !ReadFile(outRead_, buf, sizeof buf, &n, nullptr) || n == 0) {
      if (pending_.empty()) return std::nullopt;
      return std::exchange(pending_, std::string());
    }
    pending_.append(buf, n);
  }
}

// Wine's ntdll exports this function; the one in Windows does not.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// FALSE lets the copy replace a file already at `to`.
void copyExecutable(const std::string& from, const std::string& to) {
  if (!CopyFileW(platform::widen(from).c_str(), platform::widen(to).c_str(), FALSE)) {
    throw std::runtime_error("cannot copy " + from + " to " + to);
  }
}

}  // namespace vessa::test
