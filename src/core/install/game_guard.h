#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/common/shell.h"
#include "core/common/status.h"
#include "core/net/timeouts.h"

namespace vessa {

// The game's executables; every search and kill before an update uses this list, in this order.
inline const std::vector<std::string> kGameWatchList = {"main.exe", "entry.vld"};

// True for the dialog answers that mean "close the game and go on".
bool isAffirmative(const std::string& answer);

// Keeps an update from writing while the game client runs: asks the player to close it; on consent asks the
// game itself to close (so that it can save) and, should it not within GameCloseAsk, asks the player again
// before ending it by force.
// Holds no state between calls; the caller holds the update lock throughout. Runs on the caller's thread and
// blocks it during the dialog, the kills and the wait for the game to go.
class GameGuard {
 public:
  struct Hooks {
    // Publishes a whole status record; safe from any thread.
    std::function<void(Status)> setStatus;
    // The shell to ask through, read at each call: null until a front attaches one.
    std::function<Shell*()> shell;
    // Tests the game folder again and keeps the result as the current health (after a declined game update).
    std::function<void()> recheckHealth;
    // This installation's game folder, read at each call: only a watched program whose executable lies in it
    // is the game. Unset or empty, no process is.
    std::function<std::string()> gameDir;
  };

  // `timeouts` give how long the game has to close when asked and when ended, and how often that is looked at.
  explicit GameGuard(Hooks hooks, Timeouts timeouts = {}) : hooks_(std::move(hooks)), timeouts_(timeouts) {}
  // Replaces the time limits; only before any operation runs.
  void useTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

  // Before a game update: asks to close a running game; a declined answer gives errUpdateBlocked().
  Error ensureGameNotRunningForGameUpdate();
  // Before a launcher update: the same with its own texts, a kill report and a stricter end check.
  Error ensureGameNotRunningForUpdate();

  // The second question's text, asked when the game did not close when asked to.
  static std::string forceQuestion(std::chrono::milliseconds waited);

 private:
  enum class Next { Gone, Force, Declined, Failed };
  // The game's processes in the game folder, of every watched name or of `name` alone.
  Result<std::vector<std::uint32_t>> findGame(const std::string& name = "") const;
  // Polls until no game process runs (or a search fails), for `limit` at most; true when none runs.
  bool waitForGameToEnd(std::chrono::milliseconds limit) const;
  // After the player's consent: asks the game to close and waits GameCloseAsk for it; should it stay, asks
  // the player whether to end it by force. Failed: that question failed, `err` says why.
  Next closeOrAskToForce(const std::vector<std::uint32_t>& pids, Error& err);
  // Before a launcher update, once the player chose to end the game: ends every watched program by force,
  // waits GameCloseWait for them to go and fails, with a kill report in the status, when one stays.
  Error endGameByForce();
  // Ends the game's processes of one watched name; one line of the kill report.
  std::string killAndReport(const std::string& name);

  Hooks hooks_;
  Timeouts timeouts_;
};

}  // namespace vessa
