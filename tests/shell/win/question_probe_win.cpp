// Opens the launcher's window and asks the question box from a worker thread, as an update asks while the
// game runs; the answer is the exit status: 10 for "Yes", 11 for "No", 12 for an error.
#include <windows.h>

#include <thread>

#include "shell/win/win_shell.h"
#include "shell/win/win_tray.h"
#include "shell/win/win_window.h"

int main() {
  using namespace vessa::win;
  HINSTANCE module = GetModuleHandleW(nullptr);
  HWND window = createLauncherWindow(module, {});
  if (!window) return 2;
  WinTray tray(window, nullptr);
  WinShell shell(window, tray, GetCurrentThreadId());
  ShowWindow(window, SW_SHOW);
  std::thread([&shell] {
    auto answer = shell.askQuestion("Update requires closing the game",
                                    "Game is running (1 instance(s)). Close it to apply the update?");
    ExitProcess(answer.err ? 12 : answer.value == "Yes" ? 10 : answer.value == "No" ? 11 : 13);
  }).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 3;
}
