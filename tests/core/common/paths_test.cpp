/*
 * Covers where the launcher keeps its folders and how they come to exist. chooseRoot picks a root
 * from two candidates, pathsFromRoot and userPaths lay out the folders for it, and Ensure creates
 * them in a fixed order. The App ties this together through a resolver passed to it: ensurePaths
 * calls it again after a failure but not after a success. Expected paths are written with forward
 * slashes and turned into the system's spelling where needed.
 */
#include "core/common/paths.h"
#include "core/app/app.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <filesystem>

#include "support/app_internals.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// A path written with forward slashes, as the system spells it (backslashes on Windows).
std::string native(std::string path) {
#ifdef _WIN32
  // Only separators are swapped; nothing is cleaned up, so the expected path must already be in
  // its final form.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return path;
}

// The executable's folder wins if it holds a folder named game, then the working folder if it
// does; otherwise the executable's folder is used after all.
TEST(Paths, RootRule) {
  test::TempDir t;
  fs::create_directories(t / "withgame/game");
  fs::create_directories(t / "bare");
  fs::create_directories(t / "work/game");
  fs::create_directories(t / "plainfile");
  test::writeFile(t / "plainfile/game", "not a folder");
  fs::create_directories(t / "workfile");
  test::writeFile(t / "workfile/game", "not a folder");

  // The fixtures carry a game folder, a plain file of that name or nothing, so each row is a pair
  // of them with the root expected.
  struct Case {
    const char* name;
    std::string exeDir, workDir, root;
  };
  const Case cases[] = {
      {"executable's folder has game", t / "withgame", t / "work", t / "withgame"},
      {"only the working folder has game", t / "bare", t / "work", t / "work"},
      {"neither has game", t / "bare", t / "bare", t / "bare"},
      {"working folder unknown", t / "bare", "", t / "bare"},
      {"a plain file named game does not count", t / "plainfile", t / "work", t / "work"},
      {"nor in the working folder", t / "bare", t / "workfile", t / "bare"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseRoot(c.exeDir, c.workDir), c.root) << c.name;
}

TEST(Paths, FoldersBelowTheRoot) {
  // The doubled slash at the end must vanish, or it would show up inside every path built from the
  // root.
  Paths p = pathsFromRoot("/opt/vessa//");
  EXPECT_EQ(p.Root, native("/opt/vessa"));
  EXPECT_EQ(p.Game, native("/opt/vessa/game"));
  EXPECT_EQ(p.Data, native("/opt/vessa/data"));
  EXPECT_EQ(p.Cache, native("/opt/vessa/cache"));
  EXPECT_EQ(p.Staging, native("/opt/vessa/staging"));
  EXPECT_EQ(p.Logs, native("/opt/vessa/cache/logs")) << "inside the cache folder, not the data folder";
  JsonWriter w;
  writeJson(w, Paths{});
  // Empty paths are still written as members, while systemInstall is absent when false.
  EXPECT_EQ(w.str(), R"({"root":"","game":"","data":"","cache":"","staging":"","logs":""})");
}

TEST(Paths, ASystemInstallUsesThePlayersFolders) {
  // The two folders given are the player's data and cache folders. The launcher adds its own name
  // below both, and the slash after .cache is dropped.
  Paths p = userPaths("/home/p/.local/share", "/home/p/.cache/");
  EXPECT_EQ(p.Root, native("/home/p/.local/share/vessa-launcher"));
  EXPECT_EQ(p.Game, native("/home/p/.local/share/vessa-launcher/game"));
  EXPECT_EQ(p.Data, native("/home/p/.local/share/vessa-launcher/data"));
  EXPECT_EQ(p.Staging, native("/home/p/.local/share/vessa-launcher/staging"))
      << "beside the game, where moving a file into the game never crosses file systems";
  EXPECT_EQ(p.Cache, native("/home/p/.cache/vessa-launcher"));
  EXPECT_EQ(p.Logs, native("/home/p/.cache/vessa-launcher/logs"));
  EXPECT_TRUE(p.SystemInstall);
  EXPECT_FALSE(pathsFromRoot("/opt/vessa").SystemInstall);
  JsonWriter w;
  writeJson(w, p);
  EXPECT_NE(w.str().find(R"("logs":")"), std::string::npos);
  // The flag comes last and appears for this kind of install alone.
  EXPECT_TRUE(w.str().ends_with(R"(,"systemInstall":true})")) << w.str();
}

TEST(Paths, CleanPath) {
  // At the root, ".." has nowhere to go and is dropped, so "/a/../../b" gives "/b". In a relative
  // path it has to stay: "a/../.." first cancels a and then keeps one "..". An empty path becomes
  // ".".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."}, {"a//b", "a/b"}, {"/a/./b/", "/a/b"}, {"/a/../../b", "/b"}, {"a/../..", ".."}, {"./a/b/..", "a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(cleanPath(in), native(out)) << in;
  // Empty parts are skipped and the slash after "data/" does not double.
  EXPECT_EQ(joinPath({"/root", "", "data/", "logs", "launcher.log"}), native("/root/data/logs/launcher.log"));
}

TEST(Paths, EnsureCreatesTheFiveFolders) {
  test::TempDir t;
#ifndef _WIN32
  ::umask(022);
#endif
  // Neither install nor root exists yet, so Ensure has to create the parents as well.
  Paths p = pathsFromRoot(t / "install/root");
  ASSERT_FALSE(p.Ensure());
  for (const auto& dir : {p.Game, p.Data, p.Cache, p.Staging, p.Logs}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;  // Windows folders have no mode bits; they inherit the ACL
#endif
  }
  EXPECT_FALSE(fs::exists(p.Data + "/logs")) << "the log folder comes with the first record";
  EXPECT_FALSE(p.Ensure()) << "existing folders are no error";
}

TEST(Paths, EnsureStopsAtTheFirstFailure) {
  test::TempDir t;
  Paths p = pathsFromRoot(t.path());
  // The file blocks the second folder in the order, so game is already made by then, while cache
  // and staging come later and must be missing.
  test::writeFile(p.Data, "a file where the data folder belongs");
  Error err = p.Ensure();
  ASSERT_TRUE(err);
#ifdef _WIN32
  const std::string why = "directory name invalid";  // the system's own words for a file in the way
#else
  const std::string why = "not a directory";
#endif
  // The text names the folder that failed as well as the system's reason.
  EXPECT_EQ(err.text(), "mkdir " + p.Data + ": " + why);
  EXPECT_TRUE(err.cause()) << "the cause stays reachable";
  EXPECT_TRUE(fs::is_directory(p.Game));
  EXPECT_FALSE(fs::exists(p.Cache)) << "later folders are not attempted";
  EXPECT_FALSE(fs::exists(p.Staging));
}

TEST(Paths, EnsurePathsResolvesOnceAndRetriesAfterFailure) {
  test::TempDir t;
  std::atomic<int> calls{0};
  std::atomic<bool> fail{true};
  App app([&]() -> Result<Paths> {
    // Counts the resolver's runs, which is how the test sees whether a call to ensurePaths really
    // looked again.
    ++calls;
    if (fail) return {{}, Error::New("no executable path")};
    return {pathsFromRoot(t.path()), {}};
  });
  EXPECT_EQ(app.ensurePaths().text(), "no executable path");
  EXPECT_EQ(app.GetPaths().Root, "") << "a failed attempt stores nothing";
  fail = false;
  EXPECT_FALSE(app.ensurePaths());
  EXPECT_EQ(app.GetPaths().Root, t.path());
  // Deleting a folder after success shows that the next call neither resolves nor creates
  // anything: the folder stays gone and the count stays at 2, one failure and one success.
  fs::remove_all(t / "game");
  EXPECT_FALSE(app.ensurePaths());
  EXPECT_EQ(calls, 2) << "a second call after success looks at nothing";
  EXPECT_FALSE(fs::exists(t / "game"));
  EXPECT_EQ(test::AppInternals(app).gameVersionPath(), t / "data/game_version.json");
  EXPECT_EQ(test::AppInternals(app).packsAppliedPath(), t / "data/packs_applied.json");
  EXPECT_EQ(test::AppInternals(app).logsPath(), t / "data/logs/launcher.log");
}

}  // namespace
}  // namespace vessa
