#include "core/launcher/game_launch.h"

#include "base/text_util.h"
#include "core/app/app.h"
#include "core/app/paths.h"
#include "platform/file_system.h"
#include "platform/process_start.h"
#include "platform/registry.h"

namespace vessa {

Error decodeJson(const Json& j, GameSettings& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return Error::New("cannot convert " + describeJson(j) + " to game settings");
  GameSettings s;
  if (Error err = decodeMember(j, "resolutionIndex", s.ResolutionIndex)) return err;
  if (Error err = decodeMember(j, "windowMode", s.WindowMode)) return err;
  if (Error err = decodeMember(j, "volumeLevel", s.VolumeLevel)) return err;
  if (Error err = decodeMember(j, "musicEnabled", s.MusicEnabled)) return err;
  if (Error err = decodeMember(j, "soundEnabled", s.SoundEnabled)) return err;
  out = s;
  return {};
}

void writeJson(JsonWriter& w, const GameSettings& s) {
  w.beginObject();
  w.key("resolutionIndex").number(s.ResolutionIndex);
  w.key("windowMode").boolean(s.WindowMode);
  w.key("volumeLevel").number(s.VolumeLevel);
  w.key("musicEnabled").boolean(s.MusicEnabled);
  w.key("soundEnabled").boolean(s.SoundEnabled);
  w.endObject();
}

Result<std::string> resolveGameExePath(const std::string& gameDir) {
  if (trimSpace(gameDir).empty()) return {{}, Error::New("game directory is empty")};
  const std::string prefix = toLowerAscii(cleanPath(gameDir) + kPathSeparator);
  for (const char* name : kGameExeNames) {
    std::string path = joinPath({gameDir, name});
    auto info = platform::statPath(path);
    if (info.err || info.value.isDir || info.value.size == 0) continue;
    path = cleanPath(path);
    if (startsWith(toLowerAscii(path), prefix)) return {path, {}};
  }
  return {{}, Error::New("game executable not found in " + gameDir + " (expected: main.exe / entry.vld)")};
}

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

vessa::Error App::StartGame(GameSettings settings) {
  if (!game_.claim()) return Error::New("the game is already running");
  vessa::Error err = startClaimedGame(settings);
  if (err) game_.release();
  return err;
}

vessa::Error App::startClaimedGame(const GameSettings& settings) {
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  if (!health.OK) {
    return Error::New("game health check failed: " + health.Reason + " (missing: [" + joinStrings(health.Missing, " ") +
                      "])");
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
    hidForGame_.store(true);
  }
  go([this, g = std::shared_ptr<platform::WatchedProcess>(std::move(game.value))] { watchGame(g); });
  return {};
}

void App::watchGame(std::shared_ptr<platform::WatchedProcess> game) {
  auto exit = waitForGameExit(*game, root_);
  if (!exit) return;  // the launcher quits; the game goes on without it
  LogMeta meta{{"exitCode", std::to_string(exit->code)},
               {"pid", std::to_string(game->pid())},
               {"ranForMs", std::to_string(exit->ranFor.count())}};
  if (looksLikeCrash(*exit)) {
    Log("error", "process", "Game stopped right after it started", "exit code " + std::to_string(exit->code),
        std::move(meta));
  } else {
    Info("process", "Game exited", std::move(meta));
  }
  game_.release();
  republishStatus();
  if (hidForGame_.exchange(false)) ShowWindow();
}

}  // namespace vessa
