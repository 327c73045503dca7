#include "core/launcher/game_watch.h"

namespace vessa {

bool GameSlot::claim() {
  Phase idle = Phase::Idle;
  return phase_.compare_exchange_strong(idle, Phase::Starting);
}

void GameSlot::markRunning() { phase_.store(Phase::Running); }

void GameSlot::release() { phase_.store(Phase::Idle); }

bool looksLikeCrash(const GameExit& e, std::chrono::milliseconds crashWindow) {
  return e.code != 0 && e.ranFor < crashWindow;
}

std::optional<GameExit> waitForGameExit(platform::WatchedProcess& game, const ContextPtr& ctx,
                                        std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  // The wait is cut into slices so that a quitting launcher is not held up by a game that keeps running.
  while (!ctx->done()) {
    if (auto code = game.waitForExit(poll)) {
      return GameExit{*code, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)};
    }
  }
  return std::nullopt;
}

}  // namespace vessa
