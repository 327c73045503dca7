// One game install, update, repair or verify from a channel, end to end, as the launcher does it (for
// install_bench.sh and update_bench.sh). An update is an install over an installed game.
// Usage: install_bench ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE [install|update|repair|verify]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"

namespace {

// Notes when each step of the install began, from the status records, for the time split on stderr.
class PhaseClock : public vessa::Shell {
 public:
  void emitEvent(std::string_view name, const std::string& json) override {
    if (name != "status") return;
    auto j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return;
    std::string state = j.value("state", "");
    std::lock_guard lock(mu_);
    if (state == last_) return;
    auto now = std::chrono::steady_clock::now();
    if (trace_) {
      std::fprintf(stderr, "  %7.3f s %s %s\n", std::chrono::duration<double>(now - start_).count(), state.c_str(),
                   j.value("detail", "").c_str());
    }
    if (!last_.empty()) totals_[last_] += std::chrono::duration<double>(now - since_).count();
    last_ = state;
    since_ = now;
  }
  void print() {
    std::lock_guard lock(mu_);
    for (const auto& [state, secs] : totals_) std::fprintf(stderr, "  %-22s %7.2f s\n", state.c_str(), secs);
  }
  vessa::Result<std::string> askQuestion(const std::string&, const std::string&) override { return {"No", {}}; }
  void showWindow() override {}
  void hideWindow() override {}
  void unminimiseWindow() override {}
  void setDarkTheme() override {}
  void quit() override {}
  void startTray(std::function<void()>) override {}
  void setTrayMenu(vessa::TrayMenu) override {}
  void endTray() override {}
  bool trayVisible() override { return false; }
  vessa::Error openFolder(const std::string&) override { return {}; }

 private:
  std::mutex mu_;
  // VESSA_BENCH_TRACE=1: every change of state is printed with its time and pack as it happens.
  const bool trace_ = std::getenv("VESSA_BENCH_TRACE") != nullptr;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::string last_;
  std::chrono::steady_clock::time_point since_;
  std::map<std::string, double> totals_;
};

// Bytes this process has sent to the disk so far, less those of files removed before they were written
// (Linux's per-process I/O account); -1 where there is none.
long long bytesWrittenToDisk() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  long long written = -1, cancelled = 0, value = 0;
  char key[64];
  while (std::fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
    if (std::string(key) == "write_bytes") written = value;
    if (std::string(key) == "cancelled_write_bytes") cancelled = value;
  }
  std::fclose(f);
  return written < 0 ? -1 : written - cancelled;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 6 ? argv[5] : "install";
  if ((argc != 5 && argc != 6) || (mode != "install" && mode != "update" && mode != "repair" && mode != "verify")) {
    std::fprintf(stderr,
                 "usage: install_bench ROOT MANIFEST_URL PUBLIC_KEY_B64 CA_FILE [install|update|repair|verify]\n");
    return 2;
  }
  std::string root = argv[1];
  vessa::App app([root]() -> vessa::Result<vessa::Paths> { return {vessa::pathsFromRoot(root), {}}; });
  vessa::TrustSettings trust;
  trust.gameManifestKey = vessa::base64Decode(argv[3]).value;
  app.useTrust(trust);
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = argv[4];
  app.useDownloader(std::make_shared<vessa::Downloader>(settings));
  PhaseClock phases;
  app.attachShell(&phases);
  auto start = std::chrono::steady_clock::now();
  vessa::Error err = mode == "repair"   ? app.RepairGamePacks(argv[2])
                     : mode == "verify" ? app.VerifyGameFiles(argv[2])
                                        : app.DownloadGamePacks(argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), err.text().c_str());
    return 1;
  }
  std::fprintf(stderr, "install_bench: %s took %.2f s and wrote %lld bytes to the disk; time per state:\n",
               mode.c_str(), secs, bytesWrittenToDisk());
  phases.print();
  // What is left after the game is ready: freeing the replaced old files in the background.
  auto cleanupStart = std::chrono::steady_clock::now();
  app.waitForTasks();
  std::fprintf(stderr, "  then freeing the replaced files in the background: %.2f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - cleanupStart).count());
  std::printf("%.3f\n", secs);
  return 0;
}
