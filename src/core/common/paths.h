#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json_writer.h"

namespace vessa {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The six folders of an installation. An empty Root means "not resolved yet".
struct Paths {
  std::string Root;
  std::string Game;
  std::string Data;
  std::string Cache;
  std::string Staging;
  std::string Logs;  // inside Cache, not Data
  // The launcher's own folder is not the player's to write (installed for every user by the package manager):
  // the folders are the player's own (userPaths) and the launcher leaves its updates to the package manager.
  bool SystemInstall = false;

  // Creates Game, Data, Cache, Staging and Logs (with parents, 0755), stopping at the first failure
  // with "mkdir PATH: cause".
  Error Ensure() const;
};

void writeJson(JsonWriter& w, const Paths& p);

// The folders below `root`.
Paths pathsFromRoot(const std::string& root);

// The folders of a system-wide install in the player's folders: root, game, data and staging in
// `dataHome`/vessa-launcher (staging beside the game, so that moves into it stay on one file system), cache and
// logs in `cacheHome`/vessa-launcher.
Paths userPaths(const std::string& dataHome, const std::string& cacheHome);

// The installation root: the executable's folder, or the working folder when only that one holds a
// "game" folder.
std::string chooseRoot(const std::string& exeDir, const std::string& workDir);

// Finds the executable and the working folder and computes the six paths; creates nothing. A launcher whose
// own folder it may not write in uses the player's folders (userPaths).
Result<Paths> ResolvePaths();

// True when `path` exists and is a folder; any failure to look counts as false.
bool dirExists(const std::string& path);

// The shortest equivalent path: no doubled separators, no "." steps, ".." resolved lexically.
std::string cleanPath(std::string_view path);
// The parts joined with the platform's separator and cleaned; empty parts are skipped.
std::string joinPath(std::initializer_list<std::string_view> parts);
// The path or address of `name` in the folder of `file` (an address's query or fragment dropped); empty when
// `file` names no folder. For what a channel publishes beside its manifest.
std::string siblingPath(std::string_view file, std::string_view name);
// Everything before the last separator ("." when there is none); a volume stays whole ("C:\").
std::string dirName(std::string_view path);
// True when the cleaned `path` lies below the cleaned folder `dir` (or is `dir` itself when `orSame`),
// compared without regard to letter case as Windows does; "C:\Games\x" is below "c:\games".
bool pathWithin(std::string_view path, std::string_view dir, bool orSame = false);
// True when an element of the relative path `rel` (either separator) cannot name a plain file on Windows:
// one with a colon (a drive "C:" or a stream "file:name"), a device name ("CON", "nul.txt", "COM1"), or one
// ending in a dot or a space, which Windows drops and so writes another file than the one named.
bool hasNonPortableElement(std::string_view rel);
// The last element of the path.
std::string baseName(std::string_view path);

}  // namespace vessa
