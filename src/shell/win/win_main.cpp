#include "shell/win/win_main.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/common/paths.h"
#include "platform/win_text.h"
#include "shell/page/embedded_files.h"
#include "shell/shell_timeouts.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/web_view_win.h"
#include "shell/win/webview_loader.h"
#include "shell/win/win_shell.h"
#include "shell/win/win_tray.h"
#include "shell/win/win_window.h"

namespace vessa::win {

namespace {

constexpr wchar_t kInstanceKey[] = L"vessa-launcher-single-instance";

// Test-only: set to 1, a missing web view opens the window without its page instead of telling the player
// and ending, so the window, tray and hand-over can be tested where no web view runtime runs. Players never
// set it; the launcher behaves the same on every system without it.
constexpr char kTestNoWebViewEnv[] = "VESSA_TEST_NO_WEB_VIEW";

void showError(const std::string& text) {
  MessageBoxW(nullptr, platform::widen(text).c_str(), kWindowTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// The view's local storage and cache live in data/webview and outlive the process; without the folders
// the runtime picks its own folder beside the program.
std::wstring webViewDataFolder() {
  auto paths = ResolvePaths();
  if (paths.err) {
    std::fprintf(stderr, "vessa-launcher: %s; the page's local storage goes to the runtime's own folder\n",
                 paths.err.text().c_str());
    return {};
  }
  const std::string folder = joinPath({paths.value.Data, "webview"});
  std::error_code ec;
  std::filesystem::create_directories(platform::widenPath(folder), ec);
  return platform::widenPath(folder);
}

bool testWithoutWebView() {
  const char* value = std::getenv(kTestNoWebViewEnv);
  return value && std::string_view(value) == "1";
}

// The one launcher per user session: false when this start is to end now with `exitCode` (a running launcher
// took the arguments, or the claim failed).
bool claimInstance(SingleInstance& instance, int argc, char** argv, int& exitCode) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  const std::string workDir = platform::narrow(std::filesystem::current_path(ec).wstring());
  auto claim =
      instance.claimOrHandOver(kInstanceKey, args, workDir, static_cast<DWORD>(shellTimeouts().HandOver.count()));
  if (claim.err) {
    std::fprintf(stderr, "Error: %s\n", claim.err.text().c_str());
    exitCode = 1;
    return false;
  }
  if (claim.value == SingleInstance::Outcome::kHandedOver) {
    exitCode = 0;  // the running launcher shows its window
    return false;
  }
  return true;
}

// Without the web view the player is told what is missing and the launcher ends (false); the reason goes to
// the log either way.
bool webViewUsable(App& app, const WebViewCheck& webView) {
  if (webView.missing == WebViewMissing::kNothing) return true;
  const bool withoutPage = testWithoutWebView();
  // Records before the folders exist go to standard error only: the folders are made first, so that the
  // reason reaches the log file the player (or support) will look at.
  (void)app.ensurePaths();
  app.LogError("launcher", withoutPage ? "Web view unavailable; window without its page" : "Web view unavailable",
               webView.err,
               {{"missing", webView.missing == WebViewMissing::kLoader ? "WebView2Loader.dll" : "runtime"}});
  if (withoutPage) return true;
  std::fprintf(stderr, "Error: %s\n", webView.err.text().c_str());
  showError(missingWebViewText(webView));
  return false;
}

// The window and what hangs on it; they live until the process ends.
struct Gui {
  HWND window = nullptr;
  WinTray* tray = nullptr;
  WinShell* shell = nullptr;
  WebView* view = nullptr;
};

// The launcher's window, its messages routed to the tray and the view once they exist.
HWND createWindow(HINSTANCE module, App* app, Gui* gui) {
  WindowHandlers handlers;
  handlers.onClose = [app] { std::thread([app] { app->onCloseRequested(); }).detach(); };
  handlers.onTray = [gui](WPARAM, LPARAM lp) {
    if (gui->tray) gui->tray->onNotify(lp);
  };
  handlers.onCommand = [gui](UINT id) {
    if (gui->tray) gui->tray->onCommand(id);
  };
  handlers.onTaskbarCreated = [gui] {
    if (gui->tray) gui->tray->onTaskbarCreated();
  };
  handlers.onResized = [gui] {
    if (gui->view) gui->view->fitToParent();
  };
  handlers.onMoved = [gui] {
    if (gui->view) gui->view->parentMoved();
  };
  return createLauncherWindow(module, std::move(handlers));
}

// The page's view in the window, its calls answered by the application and its events fed by the shell.
void createView(App* app, Gui* gui, const WebViewCheck& webView) {
  WebViewOptions options;
  options.createEnvironment = webView.loader.createEnvironment;
  options.userDataFolder = webViewDataFolder();
#ifndef NDEBUG
  options.developerTools = true;
#endif
  HWND window = gui->window;
  gui->view = new WebView(
      window, std::move(options), page::embeddedPageFiles(),
      [app](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
        Bridge::instance().call(*app, method, args, std::move(done));
      },
      [app, window](const std::string& what, HRESULT hr) {
        const Error err = Error::New("cannot " + what + " (" + hresultText(hr) + ")");
        app->LogError("launcher", "Web view failed", err, {});
        dispatchToWindow(window,
                         [err] { showError("Vessa Launcher cannot show its page.\n\nDetails: " + err.text()); });
      });
  WebView* view = gui->view;
  gui->shell->setEventSink([view](std::string_view name, const std::string& json) { view->emitEvent(name, json); });
}

// Runs the window's messages until the player quits, then ends the process.
[[noreturn]] void runUntilQuit(App* app, Gui* gui, SingleInstance* instance) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Quit: work still running is cut off here. The process ends without destructors, so no thread can meet
  // a half-destroyed object; the icon goes now (Windows would leave a dead one until the mouse passes).
  app->rootContext()->cancel();
  gui->tray->remove();
  delete instance;
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(0);
}

}  // namespace

int runWindowsGui(int argc, char** argv) {
  // Before anything else, so a later start hands over and ends quickly.
  auto* instance = new SingleInstance();
  if (int exitCode = 0; !claimInstance(*instance, argc, argv, exitCode)) return exitCode;
  // The web view and its callbacks live in this thread's single-threaded apartment.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    std::fprintf(stderr, "Error: cannot initialise COM (%s)\n", hresultText(hr).c_str());
    return 1;
  }

  // Everything below lives until the process ends: bridge calls and the boot may still be running when the
  // player quits, and they must never find the application object gone.
  App* app = new App();
  const WebViewCheck webView = checkWebView();
  if (!webViewUsable(*app, webView)) return 1;

  HINSTANCE module = GetModuleHandleW(nullptr);
  auto* gui = new Gui();
  gui->window = createWindow(module, app, gui);
  if (!gui->window) {
    showError("Vessa Launcher cannot create its window.");
    return 1;
  }
  HICON trayIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
  gui->tray = new WinTray(gui->window, trayIcon);
  gui->shell = new WinShell(gui->window, *gui->tray, GetCurrentThreadId());
  WinShell* shell = gui->shell;
  if (Error err = instance->serve(
          module, [app](std::vector<std::string> a, std::string dir) { app->onSecondInstanceLaunch(a, dir); },
          [shell] { shell->quit(); })) {
    std::fprintf(stderr, "vessa-launcher: %s; a later start will not find this one\n", err.text().c_str());
  }
  if (webView.missing == WebViewMissing::kNothing) createView(app, gui, webView);

  ShowWindow(gui->window, SW_SHOW);
  UpdateWindow(gui->window);
  if (gui->view) gui->view->start();
  // The start-up hook runs on a task of its own once the window exists.
  app->go([app, shell] { app->startup(shell); });
  runUntilQuit(app, gui, instance);
}

}  // namespace vessa::win
