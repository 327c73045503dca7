#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/app/shell.h"
#include "core/app/status.h"
#include "core/net/timeouts.h"

namespace vessa {

// The game's executables; every search and kill before an update uses this list, in this order.
inline const std::vector<std::string> kGameWatchList = {"main.exe", "entry.vld"};

// True for the dialog answers that mean "close the game and go on".
bool isAffirmative(const std::string& answer);

// Keeps an update from writing while the game client runs: asks the player to close it, ends it on consent.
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
  };

  // `timeouts` give how long a closed game has to end and how often that is looked at.
  explicit GameGuard(Hooks hooks, Timeouts timeouts = {}) : hooks_(std::move(hooks)), timeouts_(timeouts) {}
  // Replaces the time limits; only before any operation runs.
  void useTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

  // Before a game update: asks to close a running game; a declined answer gives errUpdateBlocked().
  Error ensureGameNotRunningForGameUpdate();
  // Before a launcher update: the same with its own texts, a kill report and a stricter end check.
  Error ensureGameNotRunningForUpdate();

 private:
  void waitForGameToEnd() const;

  Hooks hooks_;
  Timeouts timeouts_;
};

}  // namespace vessa
