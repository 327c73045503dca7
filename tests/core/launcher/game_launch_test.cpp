/*
 * Runs the launcher's App against a temporary game folder and checks how it finds the executable,
 * verifies the installation, writes the game's settings, starts the process and watches it until
 * it exits. A recording shell stands in for the window and keeps the calls and events sent to it.
 * The settings go to a registry file below a temporary configuration folder. A start passes
 * through a health check first, which needs the paths resolved by ensurePaths, and the exit is
 * noticed in the background, so the tests wait for it before they look at its effects.
 */
#include "core/launcher/game_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/app/app.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/app_internals.h"
#include "support/process_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The limit only ends a broken run; what the tests wait for takes well under a second.
bool eventually(const std::function<bool()>& done) { return test::waitFor(done, 60s); }

// The app is declared last, so it is built after the folders and the shell it uses and destroyed
// before them. It keeps a pointer to the shell, and its path callback reads root, so this order
// has to stay.
class GameLaunchTest : public ::testing::Test {
 protected:
  // The callback returns paths below the temporary root, together with an empty Error for success.
  GameLaunchTest() : app([this]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; }) {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    app.attachShell(&shell);
  }
  // Without an argument this is the game folder itself, otherwise a path inside it.
  std::string game(const std::string& rel = "") { return rel.empty() ? root / "game" : root / ("game/" + rel); }
  // Creates the three parts the health check asks for: an executable, Cindral.vld and Main.dll.
  // The probe used as main.exe writes what it was started with to started.txt.
  void installGame() {
    test::copyExecutable(VESSA_GAME_PROBE, game("main.exe"));
    test::writeFile(game("Cindral.vld"), "data");
    test::writeFile(game("Main.dll"), "code");
  }
  // The registry key is mirrored as nested folders, with its last part as the name of the .reg
  // file.
  std::string regFile() { return config / "vessa/registry/HKEY_CURRENT_USER/Software/Halvern/Vessa/Config.reg"; }

  test::TempDir root, config;
  test::RecordingShell shell;
  App app;
};

// An executable must be a regular file with content, and main.exe is preferred over entry.vld. The
// "only Main.exe" case expects the spelling found on disk to be returned.
TEST_F(GameLaunchTest, ResolvesTheExecutable) {
  fs::create_directories(game());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name -> content ("<dir>" for a folder)
    std::string want;                                        // file name, or "" for the not-found error
  };
  const Case cases[] = {
      {"main.exe wins", {{"main.exe", "x"}, {"entry.vld", "y"}}, "main.exe"},
      {"empty main.exe passed over", {{"main.exe", ""}, {"entry.vld", "y"}}, "entry.vld"},
      {"folder named main.exe passed over", {{"main.exe", "<dir>"}, {"entry.vld", "y"}}, "entry.vld"},
      {"only Main.exe", {{"Main.exe", "x"}}, "Main.exe"},
      {"nothing usable", {{"main.exe", ""}}, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, otherwise a file from the case before could be picked
    // up.
    fs::remove_all(game());
    fs::create_directories(game());
    for (const auto& [name, content] : c.files) {
      if (content == "<dir>")
        fs::create_directories(game(name));
      else
        test::writeFile(game(name), content);
    }
    auto exe = resolveGameExePath(game());
    if (c.want.empty()) {
      EXPECT_EQ(exe.err.text(), "game executable not found in " + game() + " (expected: main.exe / entry.vld)");
    } else {
      EXPECT_EQ(exe.value, game(c.want)) << c.name;
    }
  }
  // A path of nothing but spaces counts as empty and is refused before the disk is searched.
  EXPECT_EQ(resolveGameExePath("  ").err.text(), "game directory is empty");
}

TEST_F(GameLaunchTest, UnhealthyGameStartsNothing) {
  // Needed to reach the check of the files; without resolved paths the start fails earlier, as the
  // second app below shows.
  ASSERT_FALSE(app.ensurePaths());
  Error err = app.StartGame({});
  // The executable is listed as one alternative of two names, followed by the two files that are
  // required by name.
  EXPECT_EQ(err.text(), "game health check failed: Game installation incomplete (game dir: " + game() +
                            ") (missing: [one of: main.exe OR entry.vld Cindral.vld Main.dll])");
  // Settings are written after the health check passes, so a refused start leaves no registry
  // file.
  EXPECT_FALSE(fs::exists(regFile())) << "nothing written";
  EXPECT_FALSE(app.GetGameHealth().OK);
  EXPECT_NE(app.GetGameHealth().Reason, "Health not checked yet") << "the health result is kept";

  // This app cannot resolve its paths, so no file is looked for and the missing list is empty.
  App unresolved([]() -> Result<Paths> { return {{}, Error::New("no executable path")}; });
  EXPECT_EQ(unresolved.StartGame({}).text(), "game health check failed: Launcher paths not ready (missing: [])");
  fs::remove_all("logs");  // that check's record went to the working folder
}

// Existing values that the launcher does not manage keep their text and place. Resolution is
// rewritten where it stands, and values not yet in the file are added at the end.
TEST_F(GameLaunchTest, WritesSettingsKeepingOtherValues) {
  test::writeFile(regFile(),
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Halvern\\Vessa\\Config]\r\n"
                  "\"PlayerName\"=\"Ana \\\"the\\\" Bold\"\r\n"
                  "\"Resolution\"=dword:00000001\r\n"
                  "\"Blob\"=hex:01,02\r\n");
  // Given as resolution, window mode, volume, music and sound. DWORD values are written as eight
  // hex digits, so volume 50 becomes 00000032, and false and true become 0 and 1.
  ASSERT_FALSE(app.ApplySettings({7, false, 50, true, false}));
  EXPECT_EQ(test::readFile(regFile()),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Halvern\\Vessa\\Config]\r\n"
            "\"PlayerName\"=\"Ana \\\"the\\\" Bold\"\r\n"
            "\"Resolution\"=dword:00000007\r\n"
            "\"Blob\"=hex:01,02\r\n"
            "\"WindowMode\"=dword:00000000\r\n"
            "\"VolumeLevel\"=dword:00000032\r\n"
            "\"MusicOnOff\"=dword:00000001\r\n"
            "\"SoundOnOff\"=dword:00000000\r\n"
            "\"LangSelection\"=\"ENG\"\r\n\r\n");

  // A file that cannot be parsed makes the call fail and stays as it is, since writing over it
  // would lose whatever it held.
  test::writeFile(regFile(), "this is not a registry file");
  Error err = app.ApplySettings({});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("malformed registry file"), std::string::npos) << err.text();
  EXPECT_EQ(test::readFile(regFile()), "this is not a registry file") << "never silently discarded";
}

TEST_F(GameLaunchTest, StartsTheGameInItsFolderAndHidesTheWindow) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  test::AppInternals(app).onTrayReady();
  ASSERT_EQ(test::AppInternals(app).windowShown(), 1u);
  ASSERT_FALSE(app.StartGame({3, true, 8, true, true}));
  // The game writes its report and exits; wait for that so no "main.exe" outlives the test.
  ASSERT_TRUE(eventually([&] { return !test::AppInternals(app).gameRunning(); }));
  std::string report = test::readFile(game("started.txt"));
  // The probe reports its working folder, its argument count, where 1 is just the program's own
  // name, and whether its input is the null device.
  EXPECT_NE(report.find("cwd=" + game() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("argc=1\n"), std::string::npos) << "no arguments";
  EXPECT_NE(report.find("stdin_null=1\n"), std::string::npos);
  ASSERT_FALSE(shell.calls().empty());
  EXPECT_EQ(shell.calls().front(), "hide");
  // The game ended: the window the start hid comes back.
  EXPECT_TRUE(eventually(
      [&] { return test::AppInternals(app).windowShown() == 1u && !test::AppInternals(app).gameRunning(); }));
  // The complete list of calls: one hide at the start, then show and unminimise once the game has
  // ended, with nothing repeated.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"hide", "show", "unminimise"}));
  // Read back through the registry interface rather than as text, which shows that the start
  // stored the settings it was given.
  auto values = platform::RegistryKey::openCurrentUser(kGameSettingsKey).value.values();
  EXPECT_EQ(values.value["Resolution"].dword, 3u);
  EXPECT_EQ(values.value["WindowMode"].dword, 1u);
  EXPECT_EQ(values.value["LangSelection"].text, "ENG");
}

// A game that notes each start in "runs", runs until the test drops a "stop" file into its folder, then
// exits with `code`.
void installScriptGame(const std::string& mainExe, int code) {
  // Both "runs" and "stop" are relative names, so the script works only if it is started in the
  // game folder. Starts are appended, one line each, so a second start would show.
  test::writeFile(mainExe, "#!/bin/sh\necho run >> runs\nwhile [ ! -e stop ]; do sleep 0.05; done\nexit " +
                               std::to_string(code) + "\n");
  fs::permissions(mainExe, fs::perms(0755));
}

TEST_F(GameLaunchTest, WatchesTheGameRefusingASecondStartUntilItExits) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  // Replaces just main.exe; the other files from installGame stay, so the health check still
  // passes.
  installScriptGame(game("main.exe"), 0);
  test::AppInternals(app).onTrayReady();
  app.setStatus(statusOf(state::kReady, "Ready"));
  ASSERT_FALSE(app.StartGame({}));
  EXPECT_TRUE(test::AppInternals(app).gameRunning());
  EXPECT_TRUE(app.GetStatus().GameRunning);
  EXPECT_EQ(app.GetStatus().Message, "Ready") << "the record stays; only the flag is added";
  EXPECT_NE(shell.eventsNamed("status").back().find(R"("gameRunning":true)"), std::string::npos);
  // Every record stored while it runs carries the flag.
  app.setStatus(statusOf(state::kCheckingMiniUpdate, "Checking launcher update..."));
  EXPECT_TRUE(app.GetStatus().GameRunning);

  // Waits until the script has really begun, so the refusal is tested against a running process.
  ASSERT_TRUE(eventually([&] { return fs::exists(game("runs")); }));
  EXPECT_EQ(app.StartGame({}).text(), "the game is already running");

  test::writeFile(game("stop"), "");
  ASSERT_TRUE(eventually([&] { return !test::AppInternals(app).gameRunning(); }));
  EXPECT_TRUE(eventually([&] { return test::AppInternals(app).windowShown() == 1u; }));
  EXPECT_FALSE(app.GetStatus().GameRunning);
  // When no game runs, the flag is left out of the event altogether instead of being sent as
  // false.
  EXPECT_EQ(shell.eventsNamed("status").back().find("gameRunning"), std::string::npos);
  const std::string log = test::readFile(test::AppInternals(app).logsPath());
  EXPECT_NE(log.find(R"("level":"info","scope":"process","msg":"Game exited")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("exitCode":"0")"), std::string::npos) << log;
  EXPECT_EQ(test::readFile(game("runs")), "run\n") << "the refused start started nothing";

  // Free again: the next start goes ahead.
  fs::remove(game("stop"));
  ASSERT_FALSE(app.StartGame({}));
  test::writeFile(game("stop"), "");
  EXPECT_TRUE(eventually([&] { return !test::AppInternals(app).gameRunning(); }));
}

TEST_F(GameLaunchTest, AGameThatFailsRightAfterItsStartIsLoggedWithItsExitCode) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  installScriptGame(game("main.exe"), 3);
  test::writeFile(game("stop"), "");  // ends at once
  ASSERT_FALSE(app.StartGame({}));
  ASSERT_TRUE(eventually([&] { return !test::AppInternals(app).gameRunning(); }));
  // The log is read without another wait, so the record must be written before gameRunning turns
  // false.
  const std::string log = test::readFile(test::AppInternals(app).logsPath());
  EXPECT_NE(log.find(R"("level":"error","scope":"process","msg":"Game stopped right after it started",)"
                     R"("detail":"exit code 3")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("exitCode":"3")"), std::string::npos) << log;
}

TEST_F(GameLaunchTest, AnExecutableThatCannotStartIsReported) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  // The file has content, so the health check accepts it; the missing execute bit makes the start
  // itself fail.
  test::writeFile(game("main.exe"), "not a program");
  fs::permissions(game("main.exe"), fs::perms(0644));
  Error err = app.StartGame({});
  EXPECT_EQ(err.text(), "failed to start game (main.exe): permission denied");
  EXPECT_TRUE(err.cause());
  EXPECT_TRUE(shell.calls().empty()) << "the window stays";
  // The slot is taken before the process is started, so the failure path has to release it or
  // later starts would be refused.
  EXPECT_FALSE(test::AppInternals(app).gameRunning()) << "a failed start frees the slot";
}

TEST(GameSettingsJson, BridgeConversion) {
  GameSettings s;
  ASSERT_FALSE(decodeJson(Json::parse(R"({"resolutionIndex":7,"windowMode":false,"volumeLevel":50,)"
                                      R"("musicEnabled":true,"soundEnabled":true})"),
                          s));
  EXPECT_EQ(s.ResolutionIndex, 7u);
  EXPECT_EQ(s.VolumeLevel, 50u);
  // A negative number, a fraction, a string in place of a boolean, and two documents that are not
  // objects: each must give an error instead of being converted to something close.
  for (const char* bad : {R"({"volumeLevel":-1})", R"({"volumeLevel":2.5})", R"({"windowMode":"yes"})", "[]", "3"}) {
    EXPECT_TRUE(decodeJson(Json::parse(bad), s)) << bad;
  }
}

}  // namespace
}  // namespace vessa
