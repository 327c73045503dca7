#include "platform/process.h"
#include "platform/process_start.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/self_process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a copy of the sleeper under `name` in `dir`; the test owns the child.
std::unique_ptr<test::Process> startAs(const test::TempDir& dir, const std::string& name,
                                       std::vector<std::string> extra = {}) {
  std::string exe = dir / name;
  if (!fs::exists(exe)) test::copyExecutable(VESSA_SLEEPER, exe);
  std::vector<std::string> args = {exe, "30"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<test::Process>(args);
}

TEST(Process, FindsByImageNameOnly) {
  test::TempDir t;
  auto game = startAs(t, "vessa-probe-game.exe");
  auto other = startAs(t, "x-vessa-probe-game.exe");

  auto found = platform::findPIDsByImageNames({"  VESSA-PROBE-GAME.EXE ", "vessa-probe-game.exe", ""});
  ASSERT_FALSE(found.err);
  EXPECT_EQ(found.value, std::vector<std::uint32_t>{static_cast<std::uint32_t>(game->pid())})
      << "case and spaces ignored, listed once, a longer name does not match";
  EXPECT_TRUE(platform::isPIDRunning(static_cast<std::uint32_t>(game->pid())));

  auto none = platform::findPIDsByImageNames({" ", ""});
  EXPECT_FALSE(none.err);
  EXPECT_TRUE(none.value.empty());

  const auto gamePid = static_cast<std::uint32_t>(game->pid());
  game->kill();
  other->kill();
  EXPECT_FALSE(platform::isPIDRunning(gamePid));
  EXPECT_FALSE(platform::isPIDRunning(0));
}

TEST(Process, KillEndsTheWholeTreeWithAReport) {
  if (test::underWine()) GTEST_SKIP() << "wine's taskkill refuses /T: the tree kill is checked on Linux and Windows";
  test::TempDir t;
  auto game = startAs(t, "vessa-kill-me.exe", {"--child", "--ignore-term"});
  // The sleeper starts its child right after it starts itself.
  std::vector<std::uint32_t> before;
  ASSERT_TRUE(test::waitFor(
      [&] { return (before = platform::findPIDsByImageNames({"vessa-kill-me.exe"}).value).size() == 2u; }, 60s))
      << "the game and its child";

  auto killed = platform::killByImageName(" vessa-kill-me.exe ");
  EXPECT_FALSE(killed.err) << killed.err.text();
  std::string parentLine = "SUCCESS: The process with PID " + std::to_string(game->pid()) + " (child process of PID " +
                           std::to_string(platform::currentPid()) + ") has been terminated.";
  EXPECT_NE(killed.output.find(parentLine), std::string::npos) << killed.output;
  EXPECT_NE(killed.output.find("(child process of PID " + std::to_string(game->pid()) + ")"), std::string::npos)
      << "the child is reported too";
  EXPECT_TRUE(game->waitExit(60s).has_value());
  // The child was re-parented when the game went; it is gone once the system has reaped it.
  EXPECT_TRUE(test::waitFor([&] { return platform::findPIDsByImageNames({"vessa-kill-me.exe"}).value.empty(); }, 60s));

  auto none = platform::killByImageName("vessa-kill-me.exe");
  EXPECT_TRUE(none.err);
  EXPECT_EQ(none.output, "ERROR: The process \"vessa-kill-me.exe\" not found.");
  EXPECT_EQ(platform::killByImageName("  ").err.text(), "empty image name");
}

#ifdef _WIN32
TEST(Process, RunCmdPassesArgumentsAsTheyAre) {
  GTEST_SKIP() << "runs sh; Windows quoting is checked with the Windows programs in WindowsProcesses";
}
#else
TEST(Process, RunCmdPassesArgumentsAsTheyAre) {
  auto r = platform::runCmd("sh", {"-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "x", "a b", "$HOME;rm"});
  EXPECT_EQ(r.output, "a b|$HOME;rm|err");
  EXPECT_EQ(r.err.text(), "exit status 3");
  auto ok = platform::runCmd("true", {});
  EXPECT_FALSE(ok.err);
  auto missing = platform::runCmd("vessa-no-such-program", {});
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(missing.output, "");
}
#endif

#ifdef _WIN32
TEST(ProcessStart, AWatchedProcessReportsHowItEnded) {
  GTEST_SKIP() << "starts shell scripts and ends one by a signal; WindowsProcesses starts Windows programs";
}
#else
TEST(ProcessStart, AWatchedProcessReportsHowItEnded) {
  test::TempDir dir;
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    const std::string exe = dir / "game.sh";
    test::writeFile(exe, std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions(exe, fs::perms(0755));
    auto started = platform::startWatched(exe, {}, dir.path());
    ASSERT_FALSE(started.err) << c.script << ": " << started.err.text();
    EXPECT_GT(started.value->pid(), 0u);
    EXPECT_EQ(started.value->waitForExit(30s), c.code) << c.script;
    EXPECT_EQ(started.value->waitForExit(0ms), c.code) << c.script << ": asked again, the same answer";
  }
}
#endif

#ifdef _WIN32
TEST(ProcessStart, AWatchedProcessThatRunsOnIsNotWaitedForPastTheTimeout) {
  GTEST_SKIP()
      << "ends the program with SIGTERM and checks POSIX error texts; WindowsProcesses starts Windows programs";
}
#else
TEST(ProcessStart, AWatchedProcessThatRunsOnIsNotWaitedForPastTheTimeout) {
  test::TempDir dir;
  const std::string exe = dir / "main.exe";
  test::copyExecutable(VESSA_SLEEPER, exe);
  auto started = platform::startWatched(exe, {"30"}, dir.path());
  ASSERT_FALSE(started.err) << started.err.text();
  EXPECT_EQ(started.value->waitForExit(50ms), std::nullopt);
  ::kill(static_cast<pid_t>(started.value->pid()), SIGTERM);
  EXPECT_EQ(started.value->waitForExit(30s), 128 + SIGTERM);

  auto missing = platform::startWatched(dir / "nothing-here", {}, dir.path());
  EXPECT_EQ(missing.err.text(), "no such file or directory");
  auto badDir = platform::startWatched(exe, {"1"}, dir / "no-such-folder");
  EXPECT_EQ(badDir.err.text(), "no such file or directory");
}
#endif

}  // namespace
}  // namespace vessa
