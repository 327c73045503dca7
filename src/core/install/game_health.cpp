/*
 * Judges from file attributes alone whether a game folder looks startable, and writes that verdict
 * as JSON. The check stops early when the folder is unset or absent; otherwise it gathers every
 * missing item before answering, so the caller gets the full list at once.
 */
#include "core/install/game_health.h"
#include "base/text_util.h"
#include "core/common/paths.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

// Exists, is not a folder and holds at least one byte. One attribute query, no file opened.
bool usableFile(const std::string& path) {
  auto info = platform::statPath(path);
  return !info.err && !info.value.isDir && info.value.size > 0;
}

}  // namespace

void writeJson(JsonWriter& w, const GameHealthStatus& h) {
  w.beginObject();
  w.key("ok").boolean(h.OK);
  // Empty members are left out, so a healthy result is written with "ok" alone.
  if (!h.Reason.empty()) w.key("reason").string(h.Reason);
  if (!h.Missing.empty()) w.key("missing").stringArray(h.Missing);
  w.endObject();
}

GameHealthStatus checkGameFolder(const std::string& gameDirIn) {
  std::string gameDir = trimSpace(gameDirIn);
  if (gameDir.empty()) return {false, "Game directory not configured", {}};
  auto dir = platform::statPath(gameDir);
  if (dir.err || !dir.value.isDir) return {false, "Game not installed", {}};

  std::vector<std::string> missing;
  bool haveExe = false;
  for (const auto& name : healthExeNames) {
    if (usableFile(joinPath({gameDir, name}))) {
      haveExe = true;
      break;
    }
  }
  // One entry stands for both executables, since either is enough.
  if (!haveExe) missing.push_back("one of: main.exe OR entry.vld");
  // Taken by value because the separators are stripped from the copy, leaving the shared list
  // unchanged.
  for (std::string name : requiredGameFiles) {
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!usableFile(joinPath({gameDir, name}))) missing.push_back(name);
  }
  if (!missing.empty()) return {false, "Game installation incomplete (game dir: " + gameDir + ")", missing};
  return {true, "", {}};
}

}  // namespace vessa
