#include "shell/win/win_main.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/common/paths.h"
#include "platform/win_text.h"
#include "shell/page/embedded_files.h"
#include "shell/win/single_instance_win.h"
#include "shell/win/web_view_win.h"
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

}  // namespace

int runWindowsGui(int argc, char** argv) {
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
  // The web view and its callbacks live in this thread's single-threaded apartment.
  if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    std::fprintf(stderr, "Error: cannot initialise COM (%s)\n", hresultText(hr).c_str());
    return 1;
  }

  // Everything below lives until the process ends: bridge calls and the boot may still be running when the
  // player quits, and they must never find the application object gone.
  App* app = new App();

  WebViewCheck webView = checkWebView();
  if (webView.missing != WebViewMissing::kNothing) {
    const bool mustHaveView = !runningUnderWine() || std::getenv(kRequireWebViewEnv) != nullptr;
    // Records before the folders exist go to standard error only: the folders are made first, so that the
    // reason reaches the log file the player (or support) will look at.
    (void)app->ensurePaths();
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
  WebView* view = nullptr;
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
  handlers.onResized = [&view] {
    if (view) view->fitToParent();
  };
  handlers.onMoved = [&view] {
    if (view) view->parentMoved();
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
          module, [app](std::vector<std::string> a, std::string dir) { app->onSecondInstanceLaunch(a, dir); },
          [shell] { shell->quit(); })) {
    std::fprintf(stderr, "vessa-launcher: %s; a later start will not find this one\n", err.text().c_str());
  }

  if (webView.missing == WebViewMissing::kNothing) {
    WebViewOptions options;
    options.createEnvironment = webView.loader.createEnvironment;
    options.userDataFolder = webViewDataFolder();
#ifndef NDEBUG
    options.developerTools = true;
#endif
    view = new WebView(
        window, std::move(options), page::embeddedPageFiles(),
        [app](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
          Bridge::instance().call(*app, method, args, std::move(done));
        },
        [app, window](const std::string& what, HRESULT hr) {
          const Error err = Error::New("cannot " + what + " (" + hresultText(hr) + ")");
          app->Error("launcher", "Web view failed", err, {});
          dispatchToWindow(window,
                           [err] { showError("Vessa Launcher cannot show its page.\n\nDetails: " + err.text()); });
        });
    shell->setEventSink([view](std::string_view name, const std::string& json) { view->emitEvent(name, json); });
  }

  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  if (view) view->start();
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
