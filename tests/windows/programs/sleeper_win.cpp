// A stand-in game process for Windows: sleeps, optionally with a child of its own, until it is killed.
// Usage: sleeper SECONDS [--child]
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child") != 0) continue;
    // The child is this program again, without --child.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"sleeper " + std::to_wstring(seconds);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
