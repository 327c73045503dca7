#include "core/install/game_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/app/app.h"
#include "platform/process.h"
#include "support/app_internals.h"
#include "support/process_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Real processes named main.exe: copies of a small sleeping program in the folder `dir`, started with `flags`
// (--ignore-term, --exit-on-term, --window).
class RunningGame {
 public:
  RunningGame(const test::TempDir& dir, int instances, std::vector<std::string> flags = {})
      : RunningGame(dir.path(), instances, std::move(flags)) {}
  RunningGame(const std::string& dir, int instances, std::vector<std::string> flags = {}) {
    fs::create_directories(dir);
    std::string exe = (fs::path(dir) / "main.exe").string();
    test::copyExecutable(VESSA_SLEEPER, exe);
    std::vector<std::string> argv{exe, "30"s};
    argv.insert(argv.end(), flags.begin(), flags.end());
    // With flags, each instance says when its signals (or window) are set up: asking it earlier would test
    // the program's start rather than its answer.
    test::ProcessOptions o;
    o.pipeOutput = !flags.empty();
    if (o.pipeOutput) argv.push_back("--ready");
    for (int i = 0; i < instances; ++i) {
      games_.push_back(std::make_unique<test::Process>(argv, o));
      if (o.pipeOutput && games_.back()->readLine() != "ready") throw std::runtime_error(exe + " did not get ready");
    }
  }
  test::Process& instance(int i) { return *games_[i]; }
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
    return {[this](Status st) { statuses.push_back(std::move(st)); }, [ctx] { return ctx; }, [this] { ++healthChecks; },
            [this] { return bin.path(); }};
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
  // A game that stays when asked to close: the force step runs, name by name.
  RunningGame game(bin, 1, {"--ignore-term"});
  Timeouts t;
  t.GameCloseAsk = 100ms;
  guard.useTimeouts(t);
  shell.setAnswer("Yes");
  EXPECT_FALSE(guard.ensureGameNotRunningForUpdate());
  ASSERT_TRUE(game.ended());
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].Detail, "Asked the game to close.");
  EXPECT_EQ(statuses[1].Detail, "Ending main.exe by force");
  EXPECT_EQ(statuses[2].Detail, "Ending entry.vld by force");
  EXPECT_EQ(statuses[2].Message, "Closing game...");
  EXPECT_EQ(healthChecks, 0);
}

// Only this installation's game is the game: a program named main.exe in another folder (another user's,
// another program's) neither holds an update back nor is ended, also when the real game is ended beside it.
TEST_F(GuardTest, SameNameOutsideTheGameFolderIsNotTheGame) {
  test::TempDir elsewhere;
  RunningGame stranger(elsewhere, 1);
  EXPECT_FALSE(guard.ensureGameNotRunningForGameUpdate());
  EXPECT_FALSE(guard.ensureGameNotRunningForUpdate());
  EXPECT_TRUE(shell.questions().empty());
  EXPECT_TRUE(statuses.empty());

  if (test::underWine()) return;  // ending the game needs taskkill /T, which wine refuses
  RunningGame game(bin, 1, {"--ignore-term"});
  Timeouts t;
  t.GameCloseAsk = 100ms;
  guard.useTimeouts(t);
  shell.setAnswer("Yes");
  EXPECT_FALSE(guard.ensureGameNotRunningForUpdate());
  ASSERT_TRUE(game.ended());
  EXPECT_EQ(shell.questions().size(), 2u);
  EXPECT_NE(shell.questions()[0].find("(1 instance(s))"), std::string::npos) << "the stranger is not counted";
  EXPECT_TRUE(stranger.instance(0).running()) << "and never ended";
}

// After the player's Yes the game is asked to close and may save; only a game that stays is ended by force,
// and only after a second question that says what is lost.
TEST_F(GuardTest, TheGameIsAskedToCloseBeforeItIsEndedByForce) {
  const std::string forceQuestion =
      "Update requires closing the game|The game did not close within 1 s. End it now? Unsaved progress in the "
      "game will be lost.";
  Timeouts t;
  t.GameCloseAsk = 1000ms;
  guard.useTimeouts(t);
  using Ensure = Error (GameGuard::*)();
  for (Ensure ensure : {&GameGuard::ensureGameNotRunningForGameUpdate, &GameGuard::ensureGameNotRunningForUpdate}) {
    SCOPED_TRACE(ensure == &GameGuard::ensureGameNotRunningForUpdate ? "launcher update" : "game update");
    {
#ifdef _WIN32
      // Its window gets the close request. This suite runs under wine without a display, where no window
      // can be made: the windowed game does not start and the check is skipped (said so, not passed).
      std::unique_ptr<RunningGame> windowed;
      try {
        windowed = std::make_unique<RunningGame>(bin, 1, std::vector<std::string>{"--window"});
      } catch (const std::runtime_error& e) {
        if (!test::underWine()) throw;
        GTEST_SKIP() << "no window can be made here (" << e.what() << ")";
      }
      RunningGame& closes = *windowed;
#else
      RunningGame closes(bin, 1, {"--exit-on-term"});
#endif
      // Asked to close, it ends on its own (exit code 0, no signal): one question, no force.
      Timeouts patient;
      patient.GameCloseAsk = 120s;  // a bound, not a wait: the guard goes on as soon as the game has gone
      guard.useTimeouts(patient);
      shell.setAnswers({"Yes"});
      const std::size_t before = shell.questions().size();
      EXPECT_FALSE((guard.*ensure)());
      EXPECT_EQ(closes.instance(0).waitExit(60s), 0) << "closed when asked, not killed";
      EXPECT_EQ(shell.questions().size(), before + 1);
      guard.useTimeouts(t);
    }
    if (test::underWine()) continue;  // a program without a window is never asked there, and cannot be ended
    RunningGame stays(bin, 1, {"--ignore-term"});
    shell.setAnswers({"Yes", "No"});
    std::size_t asked = shell.questions().size();
    EXPECT_TRUE(is((guard.*ensure)(), errUpdateBlocked()));
    ASSERT_EQ(shell.questions().size(), asked + 2);
    EXPECT_EQ(shell.questions().back(), forceQuestion);
    EXPECT_EQ(lastStatus().Message, "Update cancelled");
    EXPECT_TRUE(stays.instance(0).running()) << "declined: the game keeps running";

    shell.setAnswers({"Yes", "Yes"});
    EXPECT_FALSE((guard.*ensure)());
    EXPECT_EQ(shell.questions().back(), forceQuestion);
    ASSERT_TRUE(stays.ended());
  }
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
  test::TempDir root;
  RunningGame game(root / "game", 1);
  test::RecordingShell shell;
  App app([&]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; });
  app.attachShell(&shell);
  EXPECT_TRUE(is(app.ensureGameNotRunningForGameUpdate(), errUpdateBlocked()));
  EXPECT_EQ(app.GetStatus().Message, "Update cancelled");
  EXPECT_NE(app.GetGameHealth().Reason, "Health not checked yet") << "the health re-check lands in the application";
  EXPECT_TRUE(is(test::AppInternals(app).ensureGameNotRunningForUpdate(), errUpdateBlocked()));
  EXPECT_EQ(shell.questions().size(), 2u);
}

}  // namespace
}  // namespace vessa
