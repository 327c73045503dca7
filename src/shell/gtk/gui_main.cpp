#include "shell/gtk/gui_main.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/app/bridge.h"
#include "core/common/paths.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gui_dispatch.h"
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/tray.h"
#include "shell/page/embedded_files.h"
#include "shell/shell_timeouts.h"

namespace vessa::gtk {

namespace {

constexpr char kInstanceKey[] = "vessa-launcher-single-instance";
constexpr char kAutomationFlag[] = "--allow-automation";
constexpr char kIconName[] = "vessa-launcher";

// Time marks of the start, written when VESSA_STARTUP_TRACE names a file: one "mark unix-ms" line each,
// for the start-up benchmark.
class StartupTrace {
 public:
  StartupTrace() {
    if (const char* path = std::getenv("VESSA_STARTUP_TRACE"); path && *path) file_ = std::fopen(path, "a");
  }
  bool enabled() const { return file_ != nullptr; }
  void mark(const std::string& name) {
    if (!file_) return;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::lock_guard lock(mu_);
    std::fprintf(file_, "%s %.3f\n", name.c_str(), ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6);
    std::fflush(file_);
  }

 private:
  std::FILE* file_ = nullptr;
  std::mutex mu_;
};

std::string_view iconPng() {
  for (const auto& f : page::embeddedIconFiles()) {
    if (f.path == "vessa-launcher.png") return f.data;
  }
  return {};
}

// Writes the embedded icon where the tray can read it; returns its path, or the icon's theme name when it
// cannot be written.
std::string installTrayIcon(const std::string& runtime) {
  if (runtime.empty() || iconPng().empty()) return kIconName;
  const std::string dir = runtime + "/icons";
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/" + kIconName + ".png";
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(iconPng().data(), static_cast<std::streamsize>(iconPng().size()));
    if (!out) return kIconName;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return kIconName;
  }
  return path;
}

// The single-instance lock in a folder other users cannot reach.
Result<std::unique_ptr<SingleInstance>> claimInstance(const std::string& runtime, int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string workDir = std::filesystem::current_path(ec).string();
  return SingleInstance::claimOrHandOver(runtime, kInstanceKey, args, workDir, shellTimeouts().HandOver);
}

StartupTrace& startupTrace() {
  static StartupTrace trace;
  return trace;
}

// The page's view: its local storage kept in the data folder, its calls answered by the application.
PageView* createPageView(App* app, bool allowAutomation) {
  PageViewOptions options;
  if (auto paths = ResolvePaths(); !paths.err) {
    options.dataDir = joinPath({paths.value.Data, "webview"});
    options.cacheDir = joinPath({paths.value.Cache, "webview"});
  } else {
    std::fprintf(stderr, "vessa-launcher: %s; the page's local storage is kept in memory only\n",
                 paths.err.text().c_str());
  }
  options.allowAutomation = allowAutomation;
  if (startupTrace().enabled()) options.onTrace = [](const std::string& mark) { startupTrace().mark(mark); };
  return new PageView(
      std::move(options), page::embeddedPageFiles(),
      [app](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
        Bridge::instance().call(*app, method, args, std::move(done));
      });
}

// For the start-up benchmark: the first time the window is on screen and the first READY status.
void traceWindowAndReady(GtkWindow* window, GtkShell* shell) {
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     static std::once_flag once;
                     std::call_once(once, [] { startupTrace().mark("window-mapped"); });
                     return FALSE;
                   }),
                   nullptr);
  shell->setEventObserver([](std::string_view name, const std::string& json) {
    static std::atomic<bool> seen{false};
    if (name == "status" && json.find("\"state\":\"READY\"") != std::string::npos && !seen.exchange(true)) {
      startupTrace().mark("ready");
    }
  });
}

// A termination request (session end, Ctrl+C in a terminal) ends the launcher the way Quit does.
void quitOnTermination() {
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

}  // namespace

bool isGuiInvocation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kAutomationFlag) != 0) return false;
  }
  return true;
}

int runGui(int argc, char** argv) {
  startupTrace().mark("main");
  bool allowAutomation = false;
  for (int i = 1; i < argc; ++i) allowAutomation |= std::strcmp(argv[i], kAutomationFlag) == 0;

  // Before GTK starts, so a later start hands over and ends quickly.
  auto runtime = runtimeDir();
  if (runtime.err) {
    std::fprintf(stderr, "Error: %s\n", runtime.err.text().c_str());
    return 1;
  }
  auto claim = claimInstance(runtime.value, argc, argv);
  if (claim.err) {
    std::fprintf(stderr, "Error: %s\n", claim.err.text().c_str());
    return 1;
  }
  if (!claim.value) return 0;  // the running launcher shows its window
  std::unique_ptr<SingleInstance> instance = std::move(claim.value);

  g_set_prgname("vessa-launcher");
  g_set_application_name("Vessa Launcher");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Error: cannot open the display\n");
    return 1;
  }
  markGuiThread();

  // Everything below lives until the process ends: bridge calls and the boot may still be running when
  // the player quits, and they must never find the application object gone.
  App* app = new App();
  PageView* page = createPageView(app, allowAutomation);
  GtkWindow* window = createLauncherWindow(page->widget(), iconPng());
  auto* tray = new Tray(installTrayIcon(runtime.value));
  auto* shell = new GtkShell(window, *page, *tray);
  shell->setCloseHandler([app] { app->onCloseRequested(); });
  if (startupTrace().enabled()) traceWindowAndReady(window, shell);

  instance->serve(
      [app](std::vector<std::string> args, std::string workDir) { app->onSecondInstanceLaunch(args, workDir); });
  page->load();
  gtk_widget_show_all(GTK_WIDGET(window));
  // The start-up hook runs on a task of its own once the window exists.
  app->go([app, shell] { app->startup(shell); });
  quitOnTermination();
  gtk_main();

  // Quit: work still running is cut off here. The process ends without destructors, so no thread can
  // meet a half-destroyed object; the instance lock is released for the next start.
  app->rootContext()->cancel();
  instance->close();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace vessa::gtk
