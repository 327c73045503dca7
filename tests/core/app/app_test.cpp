/*
 * Drives App through a recording shell and compares what the shell was sent with what App has
 * stored. Health results and statuses go in through storeGameHealth() and setStatus(), and the two
 * together decide whether a failure record is marked playable. Further tests store statuses from
 * several threads at once and quit from the tray in different states. The shell must be attached
 * before the first status is set, or there is no event to read back.
 */
#include "core/app/app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <thread>
#include <vector>

#include "support/app_internals.h"
#include "support/recording_shell.h"

namespace vessa {
namespace {

using nlohmann::json;

const GameHealthStatus kHealthy{true, "", {}};
const GameHealthStatus kIncomplete{false, "Game installation incomplete (game dir: g)", {"Main.dll"}};

// Whether Start Game stays available rests on the health the launcher knows, and only after a failure.
TEST(Playable, StampedWhenSomethingFailedAndTheGameIsHealthy) {
  struct Case {
    const char* name;
    // Empty means that storeGameHealth() is not called, which is different from a stored unhealthy
    // result.
    std::optional<GameHealthStatus> health;
    LauncherState state;
    bool playable;
  };
  const Case cases[] = {
      {"failed update, healthy game", kHealthy, state::kError, true},
      {"failed update, incomplete game", kIncomplete, state::kError, false},
      {"failed update, health never checked", std::nullopt, state::kError, false},
      {"idle: Start Game is there anyway", kHealthy, state::kReady, false},
      {"an update works on the game folder", kHealthy, state::kApplyingGame, false},
  };
  for (const auto& c : cases) {
    test::RecordingShell shell;
    App app;
    app.attachShell(&shell);
    // Health goes in before the status here, so the stamp is right in the first record; the next
    // test takes the opposite order.
    if (c.health) app.storeGameHealth(*c.health);
    app.setStatus(statusOf(c.state, "m", "http 404"));
    auto sent = json::parse(shell.eventsNamed("status").back());
    // The default of false lets a record leave the field out when the game is not playable.
    EXPECT_EQ(sent.value("playable", false), c.playable) << c.name;
    EXPECT_EQ(app.GetStatus().Playable, c.playable) << c.name;
  }
}

TEST(Playable, ALaterHealthResultCorrectsTheStampAtOnce) {
  test::RecordingShell shell;
  App app;
  app.attachShell(&shell);
  app.storeGameHealth(kIncomplete);
  app.setStatus(statusOf(state::kError, "Game update failed", "extract core: not a zip archive"));
  ASSERT_FALSE(app.GetStatus().Playable);

  app.storeGameHealth(kHealthy);  // the run's own check after it failed
  auto sent = shell.eventsNamed("status");
  // One record comes from setStatus() and one from the corrected stamp. The first health result
  // came before any failure and sent no status.
  ASSERT_EQ(sent.size(), 2u) << "the record goes out again with the new stamp";
  auto again = json::parse(sent.back());
  EXPECT_EQ(again["state"], "ERROR");
  EXPECT_EQ(again["playable"], true);
  EXPECT_EQ(again["reason"], "A game pack could not be unpacked") << "every error record explains itself";
  EXPECT_EQ(again["nextStep"], "Retry later");

  app.storeGameHealth(kHealthy);
  EXPECT_EQ(shell.eventsNamed("status").size(), 2u) << "nothing changed, nothing sent";
}

TEST(Status, RecordsFromManyTasksReachThePageInTheOrderTheyAreStored) {
  // Start-up runs the launcher check, the game check and the health check as tasks of their own; whichever
  // stores last, the page's last record must be the stored one, or the launch bar may keep a finished check
  // as busy.
  for (int round = 0; round < 50; ++round) {
    // A fresh shell and App each round, repeated because a wrong order between threads shows up
    // only now and then.
    test::RecordingShell shell;
    App app;
    app.attachShell(&shell);
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
      // t is copied since the loop changes it while the threads run; app can be a reference
      // because the threads are joined before it goes out of scope.
      tasks.emplace_back([&app, t] {
        for (int i = 0; i < 50; ++i)
          app.setStatus(statusOf(state::kReady, "task " + std::to_string(t), std::to_string(i)));
      });
    }
    for (auto& t : tasks) t.join();
    auto last = json::parse(shell.eventsNamed("status").back());
    const Status stored = app.GetStatus();
    // Message names the task and Detail its step, such as "task 2" and "17", so the two together
    // identify one of the round's 200 records.
    ASSERT_EQ(last["message"], stored.Message) << "round " << round;
    ASSERT_EQ(last["detail"], stored.Detail) << "round " << round;
  }
}

TEST(QuitFromTray, AsksFirstWhileAnUpdateRunsAndStopsItWhenConfirmed) {
  // The shell records a question as its title and its text with a bar between them.
  const std::string gameQuestion =
      "Quit Vessa Launcher?|A game update is running. Quit anyway? It will resume next time.";
  const std::string launcherQuestion =
      "Quit Vessa Launcher?|A launcher update is running. Quit anyway? It will be tried again next time.";
  struct Case {
    const char* name;
    LauncherState state;
    const char* answer;    // "" when no question may be asked; "!" makes the question fail
    std::string question;  // the one question expected, if any
    bool quits;
  };
  const Case cases[] = {
      {"idle", state::kReady, "", "", true},
      {"a failure is not work", state::kError, "", "", true},
      {"a check is not worth a question", state::kCheckingGameUpdate, "", "", true},
      {"download, declined", state::kDownloadingGame, "No", gameQuestion, false},
      {"apply, confirmed", state::kApplyingGame, "Yes", gameQuestion, true},
      {"launcher update, confirmed", state::kUpdatingLauncher, "Yes", launcherQuestion, true},
      {"no answer to be had", state::kExtractingGame, "!", gameQuestion, false},
  };
  for (const auto& c : cases) {
    test::RecordingShell shell;
    // A question that fails counts as a refusal: in the extraction row the launcher stays and the
    // update goes on.
    if (std::string(c.answer) == "!") {
      shell.setAnswerError("no display");
    } else {
      shell.setAnswer(c.answer);
    }
    App app;
    app.attachShell(&shell);
    app.setStatus(statusOf(c.state, "m"));
    test::AppInternals(app).quitFromTray();
    auto questions = shell.questions();
    const std::vector<std::string> asked = c.question.empty() ? std::vector<std::string>{} : std::vector{c.question};
    // The order matters to the comparison: the tray is ended before the shell is told to quit.
    const std::vector<std::string> quit = {"endTray", "quit"};
    EXPECT_EQ(questions, asked) << c.name;
    EXPECT_EQ(shell.calls(), c.quits ? quit : std::vector<std::string>{}) << c.name;
    // The root context ends exactly in the rows that quit, which is how running work learns that
    // it must stop.
    EXPECT_EQ(app.rootContext()->done(), c.quits) << c.name << ": declined, the update goes on";
  }
}

}  // namespace
}  // namespace vessa
