// The application's game start: the player's settings written where the game reads them, the single-start
// claim, the start itself and the watch over the running game.
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/common/paths.h"
#include "core/common/update_errors.h"
#include "core/launcher/game_launch.h"
#include "platform/file_system.h"
#include "platform/process_start.h"
#include "platform/registry.h"

namespace vessa {

// Stops at the first required value that fails, leaving those before it already written.
vessa::Error App::ApplySettings(GameSettings settings) {
  auto key = platform::RegistryKey::createCurrentUser(kGameSettingsKey);
  if (key.err) return key.err;
  // The first three values are required; the rest are best effort.
  if (vessa::Error err = key.value.setDword("Resolution", settings.ResolutionIndex)) return err;
  if (vessa::Error err = key.value.setDword("WindowMode", settings.WindowMode ? 1 : 0)) return err;
  if (vessa::Error err = key.value.setDword("VolumeLevel", settings.VolumeLevel)) return err;
  (void)key.value.setDword("MusicOnOff", settings.MusicEnabled ? 1 : 0);
  (void)key.value.setDword("SoundOnOff", settings.SoundEnabled ? 1 : 0);
  (void)key.value.setString("LangSelection", "ENG");
  key.value.close();
  return {};
}

// The claim comes before any check, so two starts cannot both get through. A failed start gives it
// back here; after a successful one it is held until watchGame sees the game exit.
vessa::Error App::StartGame(GameSettings settings) {
  if (!game_.claim()) return Error::New("the game is already running");
  vessa::Error err = startClaimedGame(settings);
  if (err) game_.release();
  return err;
}

// Expects the claim to be held and never releases it: every error goes back to StartGame for that.
// Health is measured first, so an incomplete game is refused before its settings are written.
vessa::Error App::startClaimedGame(const GameSettings& settings) {
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  if (!health.OK) {
    // The text names what is missing for the reader, while the cause lets callers recognise an
    // incomplete game without parsing it.
    return Error::WithCause(
        "game health check failed: " + health.Reason + " (missing: [" + joinStrings(health.Missing, " ") + "])",
        errGameIncomplete());
  }
  if (vessa::Error err = ApplySettings(settings)) return err;
  if (GetPaths().Root.empty()) {
    auto resolved = resolver_();
    if (resolved.err) return resolved.err;
    if (vessa::Error err = resolved.value.Ensure()) return err;
    storePaths(resolved.value);
  }
  const std::string gameDir = GetPaths().Game;
  auto exe = resolveGameExePath(gameDir);
  if (exe.err) return exe.err;
  auto game = platform::startWatched(exe.value, {}, gameDir);
  if (game.err) return wrap("failed to start game (" + baseName(exe.value) + ")", game.err);
  game_.markRunning();
  republishStatus();
  if (Shell* s = shell()) {
    s->hideWindow();
    windowShown_.exchange(0);
    // Remembers that this start hid the window, so that watchGame brings it back only in that
    // case.
    hidForGame_.store(true);
  }
  // Started last: even a game that exits at once is then already marked running, and its watcher
  // finds the hidden-window flag set. The shared pointer keeps the process object alive for the
  // task.
  go([this, g = std::shared_ptr<platform::WatchedProcess>(std::move(game.value))] { watchGame(g); });
  return {};
}

void App::watchGame(std::shared_ptr<platform::WatchedProcess> game) {
  auto exit = waitForGameExit(*game, root_, timeouts_.GameExitPoll);
  if (!exit) return;  // the launcher quits; the game goes on without it
  LogMeta meta{{"exitCode", std::to_string(exit->code)},
               {"pid", std::to_string(game->pid())},
               {"ranForMs", std::to_string(exit->ranFor.count())}};
  // Both outcomes carry the same exit code, pid and running time; only a suspected crash is logged
  // as an error.
  if (looksLikeCrash(*exit, timeouts_.GameCrashWindow)) {
    Log("error", "process", "Game stopped right after it started", "exit code " + std::to_string(exit->code),
        std::move(meta));
  } else {
    LogInfo("process", "Game exited", std::move(meta));
  }
  // Released before the status goes out, so that a player who reacts to the new status can start
  // the game again.
  game_.release();
  republishStatus();
  // The exchange reads and clears the flag in one step, so one hide leads to at most one show.
  if (hidForGame_.exchange(false)) ShowWindow();
}

}  // namespace vessa
