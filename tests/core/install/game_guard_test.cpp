#include "core/install/game_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/app/app.h"
#include "platform/process.h"
#include "support/process_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Real processes named main.exe: copies of a small sleeping program.
class RunningGame {
 public:
  RunningGame(const test::TempDir& dir, int instances) {
    std::string exe = dir / "main.exe";
    test::copyExecutable(VESSA_SLEEPER, exe);
    for (int i = 0; i < instances; ++i) games_.push_back(std::make_unique<test::Process>(std::vector{exe, "30"s}));
  }
  // Waits for every instance the guard killed to end, reaping it so it does not linger as a zombie.
  bool ended() {
    for (auto& g : games_) {
      if (!g->waitExit(60s)) return false;
    }
    return true;
  }

 private:
  std::vector<std::unique_ptr<test::Process>> games_;
};

TEST(GameGuard, AffirmativeAnswers) {
  for (const char* yes : {"y", "OK", " YES ", "Close & Update", "close and update"})
    EXPECT_TRUE(isAffirmative(yes)) << yes;
  for (const char* no : {"No", "Yes please", "", "yess", "close"}) EXPECT_FALSE(isAffirmative(no)) << no;
}

// The guard with what it takes from the application: statuses and health re-checks are recorded, questions
// go to a recording shell.
class GuardTest : public ::testing::Test {
 protected:
  GameGuard::Hooks hooks(Shell* ctx) {
    return {[this](Status st) { statuses.push_back(std::move(st)); }, [ctx] { return ctx; },
            [this] { ++healthChecks; }};
  }
  const Status& lastStatus() const { return statuses.back(); }
  test::TempDir bin;
  test::RecordingShell shell;
  std::vector<Status> statuses;
  int healthChecks = 0;
  GameGuard guard{hooks(&shell)};
};

TEST_F(GuardTest, NothingRunningAsksNothing) {
  EXPECT_FALSE(guard.ensureGameNotRunningForGameUpdate());
  EXPECT_FALSE(guard.ensureGameNotRunningForUpdate());
  EXPECT_TRUE(shell.questions().empty());
  EXPECT_TRUE(statuses.empty());
}

TEST_F(GuardTest, GameUpdateDeclined) {
  RunningGame game(bin, 2);
  shell.setAnswer("No");
  Error err = guard.ensureGameNotRunningForGameUpdate();
  EXPECT_TRUE(is(err, errUpdateBlocked()));
  ASSERT_EQ(shell.questions().size(), 1u);
  EXPECT_EQ(shell.questions()[0],
            "Update requires closing the game|Game is running (2 instance(s)). Close it to download/repair?");
  EXPECT_EQ(lastStatus().State, "READY");
  EXPECT_EQ(lastStatus().Message, "Update cancelled");
  EXPECT_EQ(lastStatus().Detail, "Game is still running.");
  EXPECT_EQ(healthChecks, 1) << "health checked again and kept";
  EXPECT_EQ(platform::findPIDsByImageNames({"main.exe"}).value.size(), 2u) << "nothing killed";
}

TEST_F(GuardTest, GameUpdateAcceptedEndsTheGame) {
  if (test::underWine()) GTEST_SKIP() << "wine's taskkill refuses /T, so the guard cannot end a game there";
  RunningGame game(bin, 1);
  shell.setAnswer(" yes ");
  EXPECT_FALSE(guard.ensureGameNotRunningForGameUpdate());
  ASSERT_TRUE(game.ended());
  EXPECT_TRUE(platform::findPIDsByImageNames({"main.exe"}).value.empty());
}

TEST_F(GuardTest, DialogFailureIsReported) {
  RunningGame game(bin, 1);
  shell.setAnswerError("dialog closed");
  EXPECT_EQ(guard.ensureGameNotRunningForGameUpdate().text(), "dialog closed");
  EXPECT_EQ(lastStatus().Message, "Game update failed");
  EXPECT_EQ(guard.ensureGameNotRunningForUpdate().text(), "dialog closed");
  EXPECT_EQ(lastStatus().Message, "Launcher update failed");
}

TEST_F(GuardTest, LauncherUpdateAcceptedReportsEachName) {
  if (test::underWine()) GTEST_SKIP() << "wine's taskkill refuses /T, so the guard cannot end a game there";
  RunningGame game(bin, 1);
  shell.setAnswer("Yes");
  EXPECT_FALSE(guard.ensureGameNotRunningForUpdate());
  ASSERT_TRUE(game.ended());
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].Detail, "taskkill /IM main.exe /F /T");
  EXPECT_EQ(statuses[1].Detail, "taskkill /IM entry.vld /F /T");
  EXPECT_EQ(statuses[1].Message, "Closing game...");
  EXPECT_EQ(healthChecks, 0);
}

TEST_F(GuardTest, LauncherUpdateWithoutAWindowCannotAsk) {
  RunningGame game(bin, 1);
  GameGuard headless(hooks(nullptr));
  EXPECT_EQ(headless.ensureGameNotRunningForUpdate().text(), "cannot prompt user (ctx is nil) while game is running");
  EXPECT_EQ(lastStatus().Message, "Launcher update failed");
  shell.setAnswer("no");
  EXPECT_TRUE(is(guard.ensureGameNotRunningForUpdate(), errUpdateBlocked()));
  EXPECT_EQ(lastStatus().Message, "Update cancelled");
  EXPECT_EQ(healthChecks, 0) << "the launcher variant does not test the game again";
}

// The application's guard operations reach the same guard, with the application's shell and status.
TEST(GameGuardInApp, AppForwardsToItsGuard) {
  test::TempDir root, bin;
  RunningGame game(bin, 1);
  test::RecordingShell shell;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; });
  app.attachShell(&shell);
  EXPECT_TRUE(is(app.ensureGameNotRunningForGameUpdate(), errUpdateBlocked()));
  EXPECT_EQ(app.GetStatus().Message, "Update cancelled");
  EXPECT_NE(app.GetGameHealth().Reason, "Health not checked yet") << "the health re-check lands in the application";
  EXPECT_TRUE(is(app.ensureGameNotRunningForUpdate(), errUpdateBlocked()));
  EXPECT_EQ(shell.questions().size(), 2u);
}

}  // namespace
}  // namespace vessa
