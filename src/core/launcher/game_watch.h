#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "base/context.h"
#include "core/net/timeouts.h"
#include "platform/process_start.h"

namespace vessa {

// The one game the launcher may have started: idle, starting (a start is under way) or running. A second
// start is refused while the slot is taken. Safe to use from any thread.
class GameSlot {
 public:
  // Takes the slot for a start; false while another start or a started game holds it.
  [[nodiscard]] bool claim();
  // The game process runs.
  void markRunning();
  // Frees the slot: the start failed or the game ended.
  void release();
  bool running() const { return phase_.load() == Phase::Running; }

 private:
  enum class Phase { Idle, Starting, Running };
  std::atomic<Phase> phase_{Phase::Idle};
};

// How a watched game ended.
struct GameExit {
  int code = 0;
  std::chrono::milliseconds ranFor{0};
};

// A non-zero exit within `crashWindow` (Timeouts::GameCrashWindow) of the start: the game failed to come up
// rather than being closed.
bool looksLikeCrash(const GameExit& e, std::chrono::milliseconds crashWindow = defaultTimeouts().GameCrashWindow);

// Waits on the calling thread until `game` ends; nothing when `ctx` ends first (the launcher quits), which is
// looked at every `poll` (Timeouts::GameExitPoll).
std::optional<GameExit> waitForGameExit(platform::WatchedProcess& game, const ContextPtr& ctx,
                                        std::chrono::milliseconds poll = defaultTimeouts().GameExitPoll);

}  // namespace vessa
