// The launcher as a player meets it: the real program in a fresh installation folder, on a private X server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "shell/gtk/test_support.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kTitle[] = "Vessa Launcher";

const auto* const kX = ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment);

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh installation root with its own copy of the launcher and its own run-time folder.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::create_directories(root / "install");
    bin = root / "install/vessa-launcher";
    test::copyExecutable(VESSA_LAUNCHER_BIN, bin);
    runtime = test::makePrivateDir(root / "run");
  }

  // Started on the session bus at `bus` ("disabled:" for none, as on a plain X session).
  std::unique_ptr<test::Child> start(const std::string& log = "launcher.out", const std::string& bus = "disabled:") {
    return std::make_unique<test::Child>(std::vector<std::string>{bin}, root / "install",
                                         test::launcherEnv(runtime, bus), root / log);
  }

  // A session bus with a tray host, as on a desktop that shows status icons.
  std::unique_ptr<test::SessionBus> trayDesktop() {
    fs::create_directories(root / "bus");
    return std::make_unique<test::SessionBus>(root / "bus", VESSA_SNI_WATCHER);
  }

  bool hidden(unsigned long id) {
    auto i = test::windowInfo(id);
    return i && !i->viewable;
  }

  // The launcher's window once it is on screen.
  unsigned long waitForWindow() {
    std::optional<unsigned long> id;
    EXPECT_TRUE(test::waitFor([&] { return (id = test::findVisibleWindow(kTitle)).has_value(); }, 60s))
        << readText(root / "launcher.out");
    return id.value_or(0);
  }

  std::string logText() { return readText(root / "install/data/logs/launcher.log"); }

  test::TempDir root;
  std::string bin;
  std::string runtime;
};

TEST_F(LauncherTest, BootsToReadyInAFixedWindowThatCloseHidesBesideATray) {
  auto desktop = trayDesktop();
  auto launcher = start("launcher.out", desktop->address());
  unsigned long id = waitForWindow();
  ASSERT_NE(id, 0u);

  // The boot reached its end: the boot record, then the health check's record.
  ASSERT_TRUE(test::waitFor([&] { return logText().find("Game health check failed") != std::string::npos; }, 60s))
      << logText();
  const std::string log = logText();
  EXPECT_NE(log.find("\"msg\":\"Launcher started\""), std::string::npos) << log;
  EXPECT_LT(log.find("Launcher started"), log.find("Game health check failed"));

  auto info = test::windowInfo(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 700);
  EXPECT_EQ(info->height, 600);

  // The page has painted something: a blank or single-colour window has only a handful of colours.
  int colours = 0;
  ASSERT_TRUE(
      test::waitFor([&] { return (colours = test::screenshotColours(id, root / "window.png")) > 200; }, 20s, 300ms))
      << "colours in the screenshot: " << colours;

  // A resize is refused: the window goes back to 700 x 600.
  ASSERT_EQ(test::runCommand({"xdotool", "windowsize", std::to_string(id), "900", "800"}).exitCode, 0);
  EXPECT_TRUE(test::waitFor(
      [&] {
        auto i = test::windowInfo(id);
        return i && i->width == 700 && i->height == 600;
      },
      5s));

  // The icon is in the tray, so the close button hides the window; the process goes on.
  EXPECT_TRUE(test::waitFor([&] { return desktop->watcherOutput().find("item ") != std::string::npos; }, 60s))
      << "the launcher's icon reached the tray host: " << desktop->watcherOutput();
  ASSERT_TRUE(test::sendDeleteWindow(id));
  EXPECT_TRUE(test::waitFor([&] { return hidden(id); }, 60s));
  EXPECT_FALSE(launcher->waitExit(1s).has_value()) << "the launcher keeps running in the tray";
}

// Without a tray host a hidden window could never be brought back: the close button quits.
TEST_F(LauncherTest, WithoutATrayHostCloseQuits) {
  fs::create_directories(root / "bus");
  test::SessionBus busWithoutTray(root / "bus");
  const std::pair<const char*, std::string> desktops[] = {
      {"no session bus", "disabled:"},
      {"a session bus without a tray host", busWithoutTray.address()},
  };
  for (const auto& [name, bus] : desktops) {
    auto launcher = start(std::string("launcher-") + (bus == "disabled:" ? "nobus" : "bus") + ".out", bus);
    unsigned long id = waitForWindow();
    ASSERT_NE(id, 0u) << name;
    ASSERT_TRUE(test::sendDeleteWindow(id)) << name;
    auto code = launcher->waitExit(10s);
    ASSERT_TRUE(code.has_value()) << name << ": the launcher did not quit";
    EXPECT_EQ(*code, 0) << name;
    EXPECT_FALSE(fs::exists(runtime + "/vessa-launcher-single-instance.sock")) << name << ": the instance is freed";
  }
}

TEST_F(LauncherTest, SecondStartShowsTheHiddenFirstWindowAndEnds) {
  auto desktop = trayDesktop();
  auto first = start("launcher.out", desktop->address());
  unsigned long id = waitForWindow();
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(test::sendDeleteWindow(id));
  ASSERT_TRUE(test::waitFor([&] { return hidden(id); }, 60s));

  // Started from another folder: the key is per user, not per installation.
  auto t0 = std::chrono::steady_clock::now();
  auto second = std::make_unique<test::Child>(std::vector<std::string>{bin}, root.path(), test::launcherEnv(runtime),
                                              root / "second.out");
  auto code = second->waitExit(10s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << readText(root / "second.out");
  std::cout << "second start ended after " << took.count() << " ms\n";

  EXPECT_TRUE(test::waitFor([&] { return !hidden(id); }, 60s)) << "the first window came back";
  EXPECT_TRUE(first->running());
  auto windows = test::runCommand({"xdotool", "search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"});
  EXPECT_EQ(std::count(windows.out.begin(), windows.out.end(), '\n'), 1) << "exactly one launcher window";
}

TEST_F(LauncherTest, AStartAfterACrashTakesOverTheLeftSocket) {
  auto crashed = start();
  ASSERT_NE(waitForWindow(), 0u);
  crashed->kill();
  ASSERT_TRUE(crashed->waitExit(5s).has_value());
  ASSERT_TRUE(fs::exists(runtime + "/vessa-launcher-single-instance.sock")) << "a crash leaves the socket behind";
  ASSERT_FALSE(test::findVisibleWindow(kTitle).has_value());

  auto next = start("next.out");
  EXPECT_NE(waitForWindow(), 0u) << readText(root / "next.out");
  EXPECT_TRUE(next->running());
}

TEST_F(LauncherTest, TerminationSignalEndsItAndFreesTheInstance) {
  auto launcher = start();
  ASSERT_NE(waitForWindow(), 0u);
  launcher->signal(SIGTERM);
  auto code = launcher->waitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(fs::exists(runtime + "/vessa-launcher-single-instance.sock"));
}

TEST_F(LauncherTest, WithoutADisplayItSaysSoAndEnds) {
  auto env = test::launcherEnv(runtime);
  env.push_back("DISPLAY=:4321");
  auto r = test::runProcess({bin}, root / "install", env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: cannot open the display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vessa
