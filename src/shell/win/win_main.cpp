#include "shell/win/win_main.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "platform/win_text.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/webview_loader.h"
#include "shell/win/win_shell.h"
#include "shell/win/win_tray.h"
#include "shell/win/win_window.h"

namespace vessa::win {

namespace {

constexpr wchar_t kInstanceKey[] = L"vessa-launcher-single-instance";

// Set (to anything) to treat wine like Windows: a missing web view runtime then ends the launcher, so the
// message the player would see can be checked under wine.
constexpr char kRequireWebViewEnv[] = "VESSA_REQUIRE_WEB_VIEW";

void showError(const std::string& text) {
  MessageBoxW(nullptr, platform::widen(text).c_str(), kWindowTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

int runWindowsGui(int argc, char** argv) {
  // Started from Explorer, the console window was made for this process alone: it goes at once. Started
  // from a terminal, the terminal stays.
  DWORD consoleProcesses[2];
  if (GetConsoleProcessList(consoleProcesses, 2) == 1) FreeConsole();

  // Before anything else, so a later start hands over and ends quickly.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  const std::string workDir = platform::narrow(std::filesystem::current_path(ec).wstring());
  auto* instance = new SingleInstance();
  auto claim = instance->claimOrHandOver(kInstanceKey, args, workDir, 5000);
  if (claim.err) {
    std::fprintf(stderr, "Error: %s\n", claim.err.text().c_str());
    return 1;
  }
  if (claim.value == SingleInstance::Outcome::kHandedOver) return 0;  // the running launcher shows its window

  // Everything below lives until the process ends: bridge calls and the boot may still be running when the
  // player quits, and they must never find the application object gone.
  App* app = new App();

  WebViewCheck webView = checkWebView();
  if (webView.missing != WebViewMissing::kNothing) {
    const bool mustHaveView = !runningUnderWine() || std::getenv(kRequireWebViewEnv) != nullptr;
    app->Error("launcher", mustHaveView ? "Web view unavailable" : "Web view unavailable; window without its page",
               webView.err,
               {{"missing", webView.missing == WebViewMissing::kLoader ? "WebView2Loader.dll" : "runtime"}});
    if (mustHaveView) {
      std::fprintf(stderr, "Error: %s\n", webView.err.text().c_str());
      showError(missingWebViewText(webView));
      return 1;
    }
  }

  HINSTANCE module = GetModuleHandleW(nullptr);
  HWND window = nullptr;
  WinTray* tray = nullptr;
  WindowHandlers handlers;
  handlers.onClose = [app] { std::thread([app] { app->onCloseRequested(); }).detach(); };
  handlers.onTray = [&tray](WPARAM, LPARAM lp) {
    if (tray) tray->onNotify(lp);
  };
  handlers.onCommand = [&tray](UINT id) {
    if (tray) tray->onCommand(id);
  };
  handlers.onTaskbarCreated = [&tray] {
    if (tray) tray->onTaskbarCreated();
  };
  window = createLauncherWindow(module, std::move(handlers));
  if (!window) {
    showError("Vessa Launcher cannot create its window.");
    return 1;
  }
  HICON trayIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
  tray = new WinTray(window, trayIcon);
  auto* shell = new WinShell(window, *tray, GetCurrentThreadId());

  if (Error err = instance->serve(
          module, [app](std::vector<std::string> a, std::string dir) { app->onSecondInstanceLaunch(a, dir); })) {
    std::fprintf(stderr, "vessa-launcher: %s; a later start will not find this one\n", err.text().c_str());
  }

  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  // The start-up hook runs on a task of its own once the window exists.
  app->go([app, shell] { app->startup(shell); });

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // Quit: work still running is cut off here. The process ends without destructors, so no thread can meet
  // a half-destroyed object; the icon goes now (Windows would leave a dead one until the mouse passes).
  app->rootContext()->cancel();
  tray->remove();
  delete instance;
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(0);
}

}  // namespace vessa::win
