/*
 * Stands between an update and a running game: it finds the game's processes, asks the player for
 * consent, and then asks the game to close. Both update paths start with findGame() and return
 * success at once when it finds nothing. With consent they share closeOrAskToForce(), whose Next
 * value tells them whether to go on, kill, cancel or report an error. They differ after that: the
 * launcher path ends the game through endGameByForce(), which builds a kill report and searches
 * again, while the game path kills inline. Outcomes reach the page through hooks_.setStatus and
 * the caller through the returned Error.
 */
#include "core/install/game_guard.h"

#include <chrono>
#include <thread>

#include "base/text_util.h"
#include "core/common/failure_reason.h"
#include "core/common/update_errors.h"
#include "platform/process.h"

namespace vessa {

namespace {

constexpr char kDialogTitle[] = "Update requires closing the game";

// Separates the ids with single spaces, so 12 and 34 give "[12 34]" and an empty list gives "[]".
std::string pidList(const std::vector<std::uint32_t>& pids) {
  std::string out = "[";
  for (size_t i = 0; i < pids.size(); ++i) out += (i ? " " : "") + std::to_string(pids[i]);
  return out + "]";
}

}  // namespace

std::string GameGuard::forceQuestion(std::chrono::milliseconds waited) {
  // Adding 999 ms before the truncating cast rounds up to whole seconds: 1500 ms becomes 2499 and
  // reads "2 s", while an exact 2000 ms becomes 2999 and stays "2 s".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited + std::chrono::milliseconds(999));
  return "The game did not close within " + std::to_string(seconds.count()) +
         " s. End it now? Unsaved progress in the game will be lost.";
}

Result<std::vector<std::uint32_t>> GameGuard::findGame(const std::string& name) const {
  // Only this installation's game counts: a program of the same name elsewhere (another user's, another
  // program's) neither holds an update back nor is ever ended.
  const std::string dir = hooks_.gameDir ? hooks_.gameDir() : std::string();
  // The default empty name searches for every watched program in one call; a given name narrows
  // the search to that one.
  return platform::findPIDsInFolder(dir, name.empty() ? kGameWatchList : std::vector<std::string>{name});
}

bool GameGuard::waitForGameToEnd(std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = findGame();
    if (found.err || found.value.empty()) return true;
    // The limit is tested only after a search, so even a zero limit looks once, and a game that
    // goes during the last sleep still counts as gone.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(timeouts_.GameClosePoll);
  }
}

GameGuard::Next GameGuard::closeOrAskToForce(const std::vector<std::uint32_t>& pids, Error& err) {
  // Asked the way a player closes it, the game can save before it goes; ending it at once would lose that.
  (void)platform::askPIDsToClose(pids);
  if (waitForGameToEnd(timeouts_.GameCloseAsk)) return Next::Gone;
  // Starts out as an error, so a missing shell takes the same Failed exit as a question that could
  // not be asked, and no force is used without an answer.
  Result<std::string> answer{{}, Error::New("no shell to ask the player")};
  if (Shell* s = hooks_.shell()) answer = s->askQuestion(kDialogTitle, forceQuestion(timeouts_.GameCloseAsk));
  if (answer.err) {
    err = answer.err;
    return Next::Failed;
  }
  // Declined here means the player refused force; the game has already been asked to close and may
  // still do so later.
  return isAffirmative(answer.value) ? Next::Force : Next::Declined;
}

bool isAffirmative(const std::string& answer) {
  // Case and surrounding blanks are ignored, but the rest must match in full: " OK " passes, while
  // "yes please" and an empty answer count as a refusal.
  std::string a = toLowerAscii(trimSpace(answer));
  return a == "y" || a == "ok" || a == "yes" || a == "close & update" || a == "close and update";
}

Error GameGuard::ensureGameNotRunningForGameUpdate() {
  auto found = findGame();
  if (found.err) {
    hooks_.setStatus(errorStatus("Game update failed", found.err));
    return found.err;
  }
  if (found.value.empty()) return {};

  std::string message =
      "Game is running (" + std::to_string(found.value.size()) + " instance(s)). Close it to download/repair?";
  Result<std::string> answer{{}, Error::New("no shell to ask the player")};
  if (Shell* s = hooks_.shell()) answer = s->askQuestion(kDialogTitle, message);
  if (answer.err) {
    hooks_.setStatus(errorStatus("Game update failed", answer.err));
    return answer.err;
  }
  // Declined is the starting value, so a "no" to the first question and a "no" to the second leave
  // through the same cancel branch below.
  Next next = Next::Declined;
  Error failed;
  if (isAffirmative(answer.value)) next = closeOrAskToForce(found.value, failed);
  switch (next) {
    case Next::Gone:
      std::this_thread::sleep_for(timeouts_.GameCloseSettle);
      return {};
    case Next::Force:
      for (const auto& name : kGameWatchList) {
        // Searches afresh for each name, because the ids in `found` date from before the dialogs
        // and the wait; processes may have ended or started since.
        if (auto pids = findGame(name); !pids.err) (void)platform::killPIDTrees(pids.value);
      }
      (void)waitForGameToEnd(timeouts_.GameCloseWait);
      std::this_thread::sleep_for(timeouts_.GameCloseSettle);
      return {};
    case Next::Failed:
      hooks_.setStatus(errorStatus("Game update failed", failed));
      return failed;
    case Next::Declined:
      break;
  }
  hooks_.recheckHealth();
  hooks_.setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
  return errUpdateBlocked();
}

Error GameGuard::ensureGameNotRunningForUpdate() {
  auto found = findGame();
  if (found.err) {
    Error err = wrap("process query failed", found.err);
    hooks_.setStatus(errorStatus("Launcher update failed", err));
    return err;
  }
  if (found.value.empty()) return {};

  Shell* s = hooks_.shell();
  // Checked before any question: without a shell there can be no consent, so the running game is
  // left alone and the update fails.
  if (!s) {
    Error err = Error::New("cannot prompt user (ctx is nil) while game is running");
    hooks_.setStatus(errorStatus("Launcher update failed", err));
    return err;
  }
  std::string message =
      "Game is running (" + std::to_string(found.value.size()) + " instance(s)). Close it to apply the update?";
  auto answer = s->askQuestion(kDialogTitle, message);
  if (answer.err) {
    hooks_.setStatus(errorStatus("Launcher update failed", answer.err));
    return answer.err;
  }
  if (!isAffirmative(answer.value)) {
    hooks_.setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
    return errUpdateBlocked();
  }
  hooks_.setStatus(statusOf(state::kUpdatingLauncher, "Closing game...", "Asked the game to close."));
  Error failed;
  // Only Force leaves this switch without returning; the other outcomes publish their own status
  // first, where one is needed, and end the call here.
  switch (closeOrAskToForce(found.value, failed)) {
    case Next::Gone:
      std::this_thread::sleep_for(timeouts_.GameCloseSettle);
      return {};
    case Next::Failed:
      hooks_.setStatus(errorStatus("Launcher update failed", failed));
      return failed;
    case Next::Declined:
      hooks_.setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
      return errUpdateBlocked();
    case Next::Force:
      break;
  }
  return endGameByForce();
}

// Gives one line per name, such as "main.exe OK: not running" or "main.exe FAILED: " with the
// reason. Output from the kill is added to a success line only when it holds more than blanks.
std::string GameGuard::killAndReport(const std::string& name) {
  auto pids = findGame(name);
  if (pids.err) return name + " FAILED: " + pids.err.text();
  if (pids.value.empty()) return name + " OK: not running";
  auto killed = platform::killPIDTrees(pids.value);
  if (killed.err) return name + " FAILED: " + killed.err.text() + " | OUT: " + killed.output;
  if (!trimSpace(killed.output).empty()) return name + " OK: " + killed.output;
  return name + " OK";
}

Error GameGuard::endGameByForce() {
  std::vector<std::string> report;
  for (const auto& name : kGameWatchList) {
    hooks_.setStatus(statusOf(state::kUpdatingLauncher, "Closing game...", "Ending " + name + " by force"));
    report.push_back(killAndReport(name));
  }
  (void)waitForGameToEnd(timeouts_.GameCloseWait);
  // Survivors found by this search decide the failure, not the kill results: a kill that reported
  // an error does not block the update if its process has gone meanwhile.
  auto still = findGame();
  if (!still.err && !still.value.empty()) {
    Error err = Error::WithCause("game still running after kill attempt", errGameStillRunning());
    Status s =
        statusOf(state::kError, "Cannot close game",
                 "Still running PIDs: " + pidList(still.value) + "\n\nKill report:\n" + joinStrings(report, "\n"));
    addFailureReason(s, err);
    hooks_.setStatus(std::move(s));
    return err;
  }
  std::this_thread::sleep_for(timeouts_.GameCloseSettle);
  return {};
}

}  // namespace vessa
