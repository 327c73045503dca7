#include "core/install/game_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "core/app/app.h"
#include "platform/process.h"
#include "support/process_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real processes named main.exe: copies of a small sleeping program.
class RunningGame {
 public:
  RunningGame(const test::TempDir& dir, int instances) {
    std::string exe = dir / "main.exe";
    test::copyExecutable(VESSA_SLEEPER, exe);
    for (int i = 0; i < instances; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        execl(exe.c_str(), exe.c_str(), "30", nullptr);
        _exit(127);
      }
      pids_.push_back(pid);
    }
    std::this_thread::sleep_for(150ms);
  }
  ~RunningGame() {
    for (pid_t p : pids_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  // Reaps the processes the guard killed, so they do not linger as zombies.
  void reap() {
    for (pid_t p : pids_) waitpid(p, nullptr, WNOHANG);
  }

 private:
  std::vector<pid_t> pids_;
};

TEST(GameGuard, AffirmativeAnswers) {
  for (const char* yes : {"y", "OK", " YES ", "Close & Update", "close and update"})
    EXPECT_TRUE(isAffirmative(yes)) << yes;
  for (const char* no : {"No", "Yes please", "", "yess", "close"}) EXPECT_FALSE(isAffirmative(no)) << no;
}

class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : app([this]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; }) { app.attachShell(&shell); }
  nlohmann::json lastStatus() { return nlohmann::json::parse(shell.eventsNamed("status").back()); }
  test::TempDir root, bin;
  test::RecordingShell shell;
  App app;
};

TEST_F(GuardTest, NothingRunningAsksNothing) {
  EXPECT_FALSE(app.ensureGameNotRunningForGameUpdate());
  EXPECT_FALSE(app.ensureGameNotRunningForUpdate());
  EXPECT_TRUE(shell.questions().empty());
  EXPECT_TRUE(shell.eventsNamed("status").empty());
}

TEST_F(GuardTest, GameUpdateDeclined) {
  RunningGame game(bin, 2);
  shell.setAnswer("No");
  Error err = app.ensureGameNotRunningForGameUpdate();
  EXPECT_TRUE(is(err, errUpdateBlocked()));
  ASSERT_EQ(shell.questions().size(), 1u);
  EXPECT_EQ(shell.questions()[0],
            "Update requires closing the game|Game is running (2 instance(s)). Close it to download/repair?");
  auto st = lastStatus();
  EXPECT_EQ(st["state"], "READY");
  EXPECT_EQ(st["message"], "Update cancelled");
  EXPECT_EQ(st["detail"], "Game is still running.");
  EXPECT_NE(app.GetGameHealth().Reason, "Health not checked yet") << "health checked again and kept";
  EXPECT_EQ(platform::findPIDsByImageNames({"main.exe"}).value.size(), 2u) << "nothing killed";
}

TEST_F(GuardTest, GameUpdateAcceptedEndsTheGame) {
  RunningGame game(bin, 1);
  shell.setAnswer(" yes ");
  EXPECT_FALSE(app.ensureGameNotRunningForGameUpdate());
  game.reap();
  EXPECT_TRUE(platform::findPIDsByImageNames({"main.exe"}).value.empty());
}

TEST_F(GuardTest, DialogFailureIsReported) {
  RunningGame game(bin, 1);
  shell.setAnswerError("dialog closed");
  EXPECT_EQ(app.ensureGameNotRunningForGameUpdate().text(), "dialog closed");
  EXPECT_EQ(lastStatus()["message"], "Game update failed");
  EXPECT_EQ(app.ensureGameNotRunningForUpdate().text(), "dialog closed");
  EXPECT_EQ(lastStatus()["message"], "Launcher update failed");
}

TEST_F(GuardTest, LauncherUpdateAcceptedReportsEachName) {
  RunningGame game(bin, 1);
  shell.setAnswer("Yes");
  EXPECT_FALSE(app.ensureGameNotRunningForUpdate());
  game.reap();
  auto statuses = shell.eventsNamed("status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(statuses[0])["detail"], "taskkill /IM main.exe /F /T");
  EXPECT_EQ(nlohmann::json::parse(statuses[1])["detail"], "taskkill /IM entry.vld /F /T");
  EXPECT_EQ(nlohmann::json::parse(statuses[1])["message"], "Closing game...");
}

TEST_F(GuardTest, LauncherUpdateWithoutAWindowCannotAsk) {
  RunningGame game(bin, 1);
  App headless([this]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; });
  EXPECT_EQ(headless.ensureGameNotRunningForUpdate().text(), "cannot prompt user (ctx is nil) while game is running");
  EXPECT_EQ(headless.GetStatus().Message, "Launcher update failed");
  shell.setAnswer("no");
  EXPECT_TRUE(is(app.ensureGameNotRunningForUpdate(), errUpdateBlocked()));
  EXPECT_EQ(lastStatus()["message"], "Update cancelled");
}

}  // namespace
}  // namespace vessa
