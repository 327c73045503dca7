/*
 * Checks how the health check judges a game folder and what it reports to the page and to the log.
 * The table test gives each case a fresh root folder, lets the case fill the game folder, runs the
 * check once, then compares the returned status, its JSON form and the single log record. The
 * second test covers game folders that cannot be examined at all. Its apps share one recording
 * shell, so the log counts there add up over the apps that ran before.
 */
#include "core/app/app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// The missing list is compared as a whole vector, so the order of its entries is part of what each
// case expects.
struct HealthCase {
  const char* name;
  std::function<void(const std::string& game)> setup;
  bool ok;
  std::vector<std::string> missing;
};

TEST(GameHealth, Table) {
  // The default content is one byte because an empty file counts as missing; a case that wants a
  // zero-byte file passes "" itself.
  auto put = [](const std::string& p, const std::string& content = "x") { test::writeFile(p, content); };
  const HealthCase cases[] = {
      {"empty folder", [](const std::string&) {}, false, {"one of: main.exe OR entry.vld", "Cindral.vld", "Main.dll"}},
      {"entry.vld build",
       [&](const std::string& g) { put(g + "/entry.vld"), put(g + "/Cindral.vld"), put(g + "/Main.dll"); },
       true,
       {}},
      {"main.exe build",
       [&](const std::string& g) { put(g + "/main.exe"), put(g + "/Cindral.vld"), put(g + "/Main.dll"); },
       true,
       {}},
      {"zero-byte main.exe and a folder named entry.vld",
       [&](const std::string& g) {
         // Something exists under both accepted names here, but neither is a non-empty regular
         // file, so the pair is still reported as one missing entry.
         put(g + "/main.exe", "");
         fs::create_directories(g + "/entry.vld");
         put(g + "/Cindral.vld"), put(g + "/Main.dll");
       },
       false,
       {"one of: main.exe OR entry.vld"}},
      {"zero-byte Main.dll",
       [&](const std::string& g) { put(g + "/main.exe"), put(g + "/Cindral.vld"), put(g + "/Main.dll", ""); },
       false,
       {"Main.dll"}},
  };
  for (const auto& c : cases) {
    test::TempDir t;
    App app([&]() -> Result<Paths> { return {pathsFromRoot(t.path()), {}}; });
    test::RecordingShell shell;
    app.attachShell(&shell);
    // Must come before setup: it resolves the paths, and GetPaths().Game is what the case writes
    // into. A false Error means success.
    ASSERT_FALSE(app.ensurePaths());
    c.setup(app.GetPaths().Game);
    GameHealthStatus h = app.CheckGameHealth();
    EXPECT_EQ(h.OK, c.ok) << c.name;
    EXPECT_EQ(h.Missing, c.missing) << c.name;
    auto logs = shell.eventsNamed("log");
    // Exactly one record per check, healthy or not; resolving the paths beforehand must not add
    // another.
    ASSERT_EQ(logs.size(), 1u) << c.name;
    auto rec = nlohmann::json::parse(logs[0]);
    JsonWriter w;
    writeJson(w, h);
    if (c.ok) {
      // A healthy status leaves out both the reason and the missing list instead of writing them
      // empty.
      EXPECT_EQ(w.str(), R"({"ok":true})") << c.name;
      EXPECT_EQ(rec["msg"], "Game health OK");
      EXPECT_EQ(rec["meta"]["path"], app.GetPaths().Game);
    } else {
      EXPECT_EQ(h.Reason, "Game installation incomplete (game dir: " + app.GetPaths().Game + ")") << c.name;
      EXPECT_EQ(rec["level"], "warn");
      EXPECT_EQ(rec["msg"], "Game health check failed");
      EXPECT_EQ(rec["detail"], "game dir: " + app.GetPaths().Game);
      std::string joined;
      // The log holds the list as one string. For the empty folder that is "one of: main.exe OR
      // entry.vld, Cindral.vld, Main.dll".
      for (const auto& m : c.missing) joined += (joined.empty() ? "" : ", ") + m;
      EXPECT_EQ(rec["meta"]["missing"], joined) << c.name;
    }
    EXPECT_EQ(app.GetGameHealth().Reason, "Health not checked yet") << "the check itself stores nothing";
  }
}

TEST(GameHealth, SilentAndPathFailures) {
  test::TempDir t;
  test::RecordingShell shell;

  // The game folder is a plain file: "Game not installed", nothing logged.
  App fileGame([&]() -> Result<Paths> {
    Paths p = pathsFromRoot(t.path());
    return {p, {}};
  });
  fileGame.attachShell(&shell);
  ASSERT_FALSE(fileGame.ensurePaths());
  // Swapped only after ensurePaths has succeeded, so the check itself meets the plain file, not
  // the step that prepares the folders.
  fs::remove_all(t / "game");
  test::writeFile(t / "game", "file");
  GameHealthStatus h = fileGame.CheckGameHealth();
  EXPECT_EQ(h.Reason, "Game not installed");
  JsonWriter w;
  writeJson(w, h);
  EXPECT_EQ(w.str(), R"({"ok":false,"reason":"Game not installed"})");

  // A blank game folder path: "Game directory not configured", nothing logged. (Windows cannot make the
  // folder "   " that the paths step creates first, so there the step before fails instead.)
#ifndef _WIN32
  App blank([&]() -> Result<Paths> {
    Paths p = pathsFromRoot(t / "blank");
    p.Game = "   ";
    return {p, {}};
  });
  blank.attachShell(&shell);
  EXPECT_EQ(blank.CheckGameHealth().Reason, "Game directory not configured");
  // The shell is shared with fileGame, so this proves that both checks stayed silent.
  EXPECT_TRUE(shell.eventsNamed("log").empty());
#endif

  // Unresolvable folders: an error record with the cause.
  App broken([]() -> Result<Paths> { return {{}, Error::New("no executable path")}; });
  broken.attachShell(&shell);
  EXPECT_EQ(broken.CheckGameHealth().Reason, "Launcher paths not ready");
  auto logs = shell.eventsNamed("log");
  // The count of one also covers the earlier apps on this shell: a record from any of them would
  // make it two.
  ASSERT_EQ(logs.size(), 1u);
  auto rec = nlohmann::json::parse(logs[0]);
  EXPECT_EQ(rec["level"], "error");
  EXPECT_EQ(rec["msg"], "ensurePaths failed in CheckGameHealth");
  EXPECT_EQ(rec["detail"], "no executable path");
  EXPECT_FALSE(rec.contains("meta"));
  fs::remove_all("logs");  // the record went to the working folder
}

}  // namespace
}  // namespace vessa
