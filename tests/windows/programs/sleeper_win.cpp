// A stand-in game process for Windows: sleeps, optionally with a child of its own, until it is killed.
// Usage: sleeper SECONDS [--child] [--window] [--ready]
// --window: a game with a top-level window that closes (exit code 0) when asked to, as its close button would.
// --ready: prints "ready" once the window is there, for a test to wait on.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);  // WM_CLOSE: DestroyWindow
}

int runWindow(int seconds) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VessaTestGame";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                wc.hInstance, nullptr);
  if (!window) return 4;
  std::puts("ready");
  std::fflush(stdout);
  SetTimer(window, 1, static_cast<UINT>(seconds) * 1000, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) return 0;
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0) return runWindow(seconds);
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
