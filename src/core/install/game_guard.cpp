#include "core/install/game_guard.h"

#include <chrono>
#include <thread>

#include "base/text_util.h"
#include "platform/process.h"

namespace vessa {

namespace {

constexpr char kDialogTitle[] = "Update requires closing the game";

std::string pidList(const std::vector<std::uint32_t>& pids) {
  std::string out = "[";
  for (size_t i = 0; i < pids.size(); ++i) out += (i ? " " : "") + std::to_string(pids[i]);
  return out + "]";
}

}  // namespace

// Polls until no watched process runs (or a search fails), for GameCloseWait at most.
void GameGuard::waitForGameToEnd() const {
  auto deadline = std::chrono::steady_clock::now() + timeouts_.GameCloseWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(timeouts_.GameClosePoll);
    auto found = platform::findPIDsByImageNames(kGameWatchList);
    if (found.err || found.value.empty()) return;
  }
}

bool isAffirmative(const std::string& answer) {
  std::string a = toLowerAscii(trimSpace(answer));
  return a == "y" || a == "ok" || a == "yes" || a == "close & update" || a == "close and update";
}

Error GameGuard::ensureGameNotRunningForGameUpdate() {
  auto found = platform::findPIDsByImageNames(kGameWatchList);
  if (found.err) {
    hooks_.setStatus(statusOf(state::kError, "Game update failed", found.err.text()));
    return found.err;
  }
  if (found.value.empty()) return {};

  std::string message =
      "Game is running (" + std::to_string(found.value.size()) + " instance(s)). Close it to download/repair?";
  Result<std::string> answer{{}, Error::New("no shell to ask the player")};
  if (Shell* s = hooks_.shell()) answer = s->askQuestion(kDialogTitle, message);
  if (answer.err) {
    hooks_.setStatus(statusOf(state::kError, "Game update failed", answer.err.text()));
    return answer.err;
  }
  if (isAffirmative(answer.value)) {
    for (const auto& name : kGameWatchList) (void)platform::killByImageName(name);
    waitForGameToEnd();
    std::this_thread::sleep_for(timeouts_.GameCloseSettle);
    return {};
  }
  hooks_.recheckHealth();
  hooks_.setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
  return errUpdateBlocked();
}

Error GameGuard::ensureGameNotRunningForUpdate() {
  auto found = platform::findPIDsByImageNames(kGameWatchList);
  if (found.err) {
    Error err = wrap("process query failed", found.err);
    hooks_.setStatus(statusOf(state::kError, "Launcher update failed", err.text()));
    return err;
  }
  if (found.value.empty()) return {};

  Shell* s = hooks_.shell();
  if (!s) {
    Error err = Error::New("cannot prompt user (ctx is nil) while game is running");
    hooks_.setStatus(statusOf(state::kError, "Launcher update failed", err.text()));
    return err;
  }
  std::string message =
      "Game is running (" + std::to_string(found.value.size()) + " instance(s)). Close it to apply the update?";
  auto answer = s->askQuestion(kDialogTitle, message);
  if (answer.err) {
    hooks_.setStatus(statusOf(state::kError, "Launcher update failed", answer.err.text()));
    return answer.err;
  }
  if (!isAffirmative(answer.value)) {
    hooks_.setStatus(statusOf(state::kReady, "Update cancelled", "Game is still running."));
    return errUpdateBlocked();
  }

  std::vector<std::string> report;
  for (const auto& name : kGameWatchList) {
    hooks_.setStatus(statusOf(state::kUpdatingLauncher, "Closing game...", "taskkill /IM " + name + " /F /T"));
    auto killed = platform::killByImageName(name);
    if (killed.err) {
      report.push_back(name + " FAILED: " + killed.err.text() + " | OUT: " + killed.output);
    } else if (!trimSpace(killed.output).empty()) {
      report.push_back(name + " OK: " + killed.output);
    } else {
      report.push_back(name + " OK");
    }
  }
  waitForGameToEnd();
  auto still = platform::findPIDsByImageNames(kGameWatchList);
  if (!still.err && !still.value.empty()) {
    hooks_.setStatus(
        statusOf(state::kError, "Cannot close game",
                 "Still running PIDs: " + pidList(still.value) + "\n\nKill report:\n" + joinStrings(report, "\n")));
    return Error::New("game still running after kill attempt");
  }
  std::this_thread::sleep_for(timeouts_.GameCloseSettle);
  return {};
}

}  // namespace vessa
