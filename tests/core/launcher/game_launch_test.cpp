#include "core/launcher/game_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/app/app.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/process_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GameLaunchTest : public ::testing::Test {
 protected:
  GameLaunchTest() : app([this]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; }) {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    app.attachShell(&shell);
  }
  std::string game(const std::string& rel = "") { return rel.empty() ? root / "game" : root / ("game/" + rel); }
  void installGame() {
    test::copyExecutable(VESSA_GAME_PROBE, game("main.exe"));
    test::writeFile(game("Cindral.vld"), "data");
    test::writeFile(game("Main.dll"), "code");
  }
  std::string regFile() { return config / "vessa/registry/HKEY_CURRENT_USER/Software/Halvern/Vessa/Config.reg"; }

  test::TempDir root, config;
  test::RecordingShell shell;
  App app;
};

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
  EXPECT_EQ(resolveGameExePath("  ").err.text(), "game directory is empty");
}

TEST_F(GameLaunchTest, UnhealthyGameStartsNothing) {
  ASSERT_FALSE(app.ensurePaths());
  Error err = app.StartGame({});
  EXPECT_EQ(err.text(), "game health check failed: Game installation incomplete (game dir: " + game() +
                            ") (missing: [one of: main.exe OR entry.vld Cindral.vld Main.dll])");
  EXPECT_FALSE(fs::exists(regFile())) << "nothing written";
  EXPECT_FALSE(app.GetGameHealth().OK);
  EXPECT_NE(app.GetGameHealth().Reason, "Health not checked yet") << "the health result is kept";

  App unresolved([]() -> Result<Paths> { return {{}, Error::New("no executable path")}; });
  EXPECT_EQ(unresolved.StartGame({}).text(), "game health check failed: Launcher paths not ready (missing: [])");
  fs::remove_all("logs");  // that check's record went to the working folder
}

TEST_F(GameLaunchTest, WritesSettingsKeepingOtherValues) {
  test::writeFile(regFile(),
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Halvern\\Vessa\\Config]\r\n"
                  "\"PlayerName\"=\"Ana \\\"the\\\" Bold\"\r\n"
                  "\"Resolution\"=dword:00000001\r\n"
                  "\"Blob\"=hex:01,02\r\n");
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

  test::writeFile(regFile(), "this is not a registry file");
  Error err = app.ApplySettings({});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("malformed registry file"), std::string::npos) << err.text();
  EXPECT_EQ(test::readFile(regFile()), "this is not a registry file") << "never silently discarded";
}

TEST_F(GameLaunchTest, StartsTheGameInItsFolderAndHidesTheWindow) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  app.onTrayReady();
  ASSERT_EQ(app.windowShown(), 1u);
  ASSERT_FALSE(app.StartGame({3, true, 8, true, true}));
  std::string started = game("started.txt");
  for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(started));
  // The game writes its report and exits; wait for that so no "main.exe" outlives the test.
  for (int i = 0; i < 200 && !platform::findPIDsByExecutablePath(game("main.exe")).value.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::string report = test::readFile(started);
  EXPECT_NE(report.find("cwd=" + game() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("argc=1\n"), std::string::npos) << "no arguments";
  EXPECT_NE(report.find("stdin_null=1\n"), std::string::npos);
  EXPECT_EQ(app.windowShown(), 0u);
  EXPECT_EQ(shell.calls().back(), "hide");
  auto values = platform::RegistryKey::openCurrentUser(kGameSettingsKey).value.values();
  EXPECT_EQ(values.value["Resolution"].dword, 3u);
  EXPECT_EQ(values.value["WindowMode"].dword, 1u);
  EXPECT_EQ(values.value["LangSelection"].text, "ENG");
}

TEST_F(GameLaunchTest, AnExecutableThatCannotStartIsReported) {
  ASSERT_FALSE(app.ensurePaths());
  installGame();
  test::writeFile(game("main.exe"), "not a program");
  fs::permissions(game("main.exe"), fs::perms(0644));
  Error err = app.StartGame({});
  EXPECT_EQ(err.text(), "failed to start game (main.exe): permission denied");
  EXPECT_TRUE(err.cause());
  EXPECT_TRUE(shell.calls().empty()) << "the window stays";
}

TEST(GameSettingsJson, BridgeConversion) {
  GameSettings s;
  ASSERT_FALSE(decodeJson(Json::parse(R"({"resolutionIndex":7,"windowMode":false,"volumeLevel":50,)"
                                      R"("musicEnabled":true,"soundEnabled":true})"),
                          s));
  EXPECT_EQ(s.ResolutionIndex, 7u);
  EXPECT_EQ(s.VolumeLevel, 50u);
  for (const char* bad : {R"({"volumeLevel":-1})", R"({"volumeLevel":2.5})", R"({"windowMode":"yes"})", "[]", "3"}) {
    EXPECT_TRUE(decodeJson(Json::parse(bad), s)) << bad;
  }
}

}  // namespace
}  // namespace vessa
