/*
 * Keeps the player's choice of game folder as a small JSON record in the data folder and lays it
 * over a set of paths. ChooseGameFolder only asks the desktop for a folder and hands the answer to
 * SetGameFolder, which does the checking. That method refuses first, then makes and probes the
 * folder, then writes the record, and only after that swaps the shared paths and measures the
 * game's health again. A failure at any earlier step therefore leaves the paths in use as they
 * were.
 */
#include "core/app/game_folder.h"

#include <cctype>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

constexpr unsigned kDirMode = 0755;
// The folder made inside a chosen folder that already holds other files.
constexpr char kOwnFolderName[] = "Vessa";

}  // namespace

bool isAbsolutePath(const std::string& path) {
#ifdef _WIN32
  // The separator after the colon is required: "C:\games" passes, while "C:games" is relative to
  // the current folder of drive C and does not. The cast is needed because isalpha is undefined
  // for a negative char.
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  // Two leading separators name a share; a single one, as in "\games", still depends on the
  // current drive.
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
#else
  return !path.empty() && path.front() == '/';
#endif
}

void applyGameFolderChoice(Paths& p) {
  auto text = platform::readWholeFile(joinPath({p.Data, kGameFolderFile}));
  if (text.err) return;
  Json j = parseJsonOrDiscarded(text.value);
  std::string folder;
  if (j.is_discarded() || !j.is_object() || decodeMember(j, "path", folder)) return;
  folder = trimSpace(folder);
  if (!folder.empty() && isAbsolutePath(folder)) p.Game = cleanPath(folder);
}

Error saveGameFolderChoice(const std::string& dataDir, const std::string& folder) {
  const std::string file = joinPath({dataDir, kGameFolderFile});
  if (folder.empty()) return platform::removeAll(file);
  JsonWriter w(2);
  w.beginObject().key("path").string(folder).endObject();
  return platform::writeFileAtomic(file, w.take());
}

// ---- the application's side ----

std::string App::GetGameFolder() {
  if (ensurePaths()) return {};
  return GetPaths().Game;
}

Result<std::string> App::ChooseGameFolder() {
  if (vessa::Error err = ensurePaths()) return {{}, err};
  Shell* s = shell();
  if (!s) return {{}, vessa::Error::New("no desktop to choose a folder on")};
  const std::string current = GetPaths().Game;
  auto picked = s->pickFolder("Choose where to install the game", dirName(current));
  if (picked.err) return {{}, picked.err};
  // An empty pick must stop here: SetGameFolder reads an empty folder as a return to the default.
  if (picked.value.empty()) return {current, {}};
  return SetGameFolder(picked.value);
}

Result<std::string> App::SetGameFolder(std::string folder) {
  if (vessa::Error err = ensurePaths()) return {{}, err};
  folder = trimSpace(folder);
  if (!folder.empty() && !isAbsolutePath(folder)) return {{}, vessa::Error::New("the game folder must be a full path")};
  // A run takes its paths when its installer is made, so the folder may not change under a running
  // or paused one.
  if (gameWorkRunning() || paused_.load()) return {{}, errUpdateInProgress()};
  // The records on disk, not the stamp: this launcher may not have read them yet.
  if (auto installed = ReadGameVersion(); !installed.err && !trimSpace(installed.value).empty()) {
    return {{}, vessa::Error::New("the game is installed; uninstall it before choosing another folder")};
  }
  Paths p = GetPaths();
  // Worked out afresh from the root, since p.Game may already hold an earlier choice.
  Paths defaults = pathsFromRoot(p.Root);
  std::string game = folder.empty() ? defaults.Game : cleanPath(folder);
  if (!folder.empty()) {
    if (pathWithin(game, p.Root, true) && !pathWithin(game, defaults.Game, true)) {
      // The launcher's own folders are cleaned and replaced by it: no game may live there.
      return {{}, vessa::Error::New("the game folder cannot be inside the launcher's own folders")};
    }
    // Uninstalling empties the game folder: a folder that holds the player's files gets one of its own.
    if (auto entries = platform::readDirSorted(game); !entries.err && !entries.value.empty()) {
      // Choosing "/games" with files in it gives "/games/Vessa"; an empty folder, or one that
      // cannot be listed, is taken as it is.
      game = joinPath({game, kOwnFolderName});
    }
    if (vessa::Error err = platform::makeDirAll(game, kDirMode)) return {{}, wrap("create " + game, err)};
    // Writable, before anything is downloaded for it.
    const std::string probe = joinPath({game, ".vessa-write-test"});
    if (vessa::Error err = platform::writeFileAtomic(probe, "ok")) return {{}, wrap("write to " + game, err)};
    (void)platform::removeAll(probe);
  }
  // Saves the folder finally used, with any added subfolder. The default is saved as no record at
  // all.
  if (vessa::Error err = saveGameFolderChoice(p.Data, folder.empty() ? std::string() : game)) return {{}, err};
  p.Game = game;
  paths_.store(std::make_shared<const Paths>(p));
  LogInfo("launcher", "Game folder chosen", {{"path", game}});
  GameHealthStatus health = CheckGameHealth();
  storeGameHealth(health);
  republishStatus();
  return {game, {}};
}

}  // namespace vessa
