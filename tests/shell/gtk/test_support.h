#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/wait.h"

namespace vessa::test {

using namespace std::chrono_literals;

// A private X server (Xvfb) for the life of the object; DISPLAY names it in this process and its children.
// Each test program gets its own, so GUI tests can run side by side.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> server_;
  std::string display_;
};

// One private X server for a whole test program:
//   const auto* const kX = ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment);
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { x_ = std::make_unique<XServer>(); }
  void TearDown() override { x_.reset(); }

 private:
  std::unique_ptr<XServer> x_;
};

// A program running in the background, found on PATH, leading a process group of its own that goes with it
// (the page's web processes); killed and reaped at the end of the test if still running.
class Child : public Process {
 public:
  // Starts `argv` in `workDir` with `env` added to this process's environment; standard output and error go
  // to `logPath` when given.
  Child(const std::vector<std::string>& argv, const std::string& workDir, const std::vector<std::string>& env,
        const std::string& logPath = "");
};

using Output = ProcessResult;

// Runs a short command (found on PATH) and returns its exit code and output; it is killed after `timeout`.
Output runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = 60s);

// X window helpers, through xdotool, xwininfo and ImageMagick as a person at the desktop would see it.
std::optional<unsigned long> findVisibleWindow(const std::string& title);
struct WindowInfo {
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};
std::optional<WindowInfo> windowInfo(unsigned long id);
// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
bool sendDeleteWindow(unsigned long id);
// The number of distinct colours in a screenshot of the window, or -1 when none could be taken.
int screenshotColours(unsigned long id, const std::string& pngPath);

// A private session bus (dbus-daemon) for the life of the object, optionally with a stand-in tray host
// (the program at `watcherBin`) that reports a registered StatusNotifier host.
class SessionBus {
 public:
  SessionBus(const std::string& dir, const std::string& watcherBin = "");
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // The bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // What the tray host printed so far ("ready", then "item ..." lines).
  std::string watcherOutput() const;

 private:
  std::string dir_;
  std::string address_;
  std::unique_ptr<Child> daemon_;
  std::unique_ptr<Child> watcher_;
};

// The environment a launcher under test runs with: no session bus, its own run-time folder.
std::vector<std::string> launcherEnv(const std::string& runtimeDir);
// The same on the session bus at `busAddress`.
std::vector<std::string> launcherEnv(const std::string& runtimeDir, const std::string& busAddress);

// A folder only we may enter, as the launcher wants its run-time folder.
std::string makePrivateDir(const std::string& path);

}  // namespace vessa::test
