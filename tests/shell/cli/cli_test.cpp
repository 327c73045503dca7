#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "core/app/app.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) v.push_back(json::parse(l));
  return v;
}

// A fresh installation root holding its own copy of the launcher.
class CliTest : public ::testing::Test {
 protected:
  CliTest() {
#ifdef _WIN32
    bin = root / "vessa-launcher.exe";
#else
    bin = root / "vessa-launcher";
#endif
    test::copyExecutable(VESSA_LAUNCHER_BIN, bin);
  }
  test::ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), bin);
    return test::runProcess(args, root.path());
  }
  test::TempDir root;
  std::string bin;
};

TEST_F(CliTest, CallPrintsEventsThenTheResult) {
  auto r = run({"--call", "CheckGameHealth"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = jsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["event"], "log");
  EXPECT_EQ(lines[0]["data"]["msg"], "Game health check failed");
  EXPECT_EQ(lines[1]["result"]["ok"], false);
  EXPECT_EQ(lines[1]["result"]["missing"].size(), 3u);
  EXPECT_TRUE(fs::is_directory(root / "cache/logs")) << "the call created the folders";
  EXPECT_TRUE(fs::exists(root / "data/logs/launcher.log"));

  auto paths = jsonLines(run({"--call", "GetPaths"}).out);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]["result"]["root"], "") << "GetPaths resolves nothing";
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--call", "Nope"}, "unknown operation: Nope"},
      {{"--call", "GetStatus", "1"}, "GetStatus: expected 0 argument(s), got 1"},
      {{"--call", "Info", "\"launcher\"", "\"x\""}, "Info: expected 3 argument(s), got 2"},
      {{"--call", "Info", "7", "\"x\"", "{}"}, "Info: argument 1: cannot convert number 7 to text"},
      {{"--call", "Info", "launcher", "\"x\"", "{}"}, "Info: argument 1 is not valid JSON: launcher"},
      {{"--call"}, "--call needs an operation name"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.error;
    auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0]["error"], c.error);
  }
  EXPECT_EQ(run({"--bogus"}).exitCode, 2);
  auto help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--call OPERATION"), std::string::npos);
  EXPECT_NE(help.out.find("  CheckGameHealth (0 arguments)"), std::string::npos);
}

TEST_F(CliTest, VersionPrintsTheLauncherVersionAlone) {
  // Publishing a release compares this answer with the version it is published as.
  auto r = run({"--version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
#ifdef _WIN32
  EXPECT_EQ(r.out, std::string(kLauncherVersion) + "\r\n") << "a text line as Windows programs print it";
#else
  EXPECT_EQ(r.out, std::string(kLauncherVersion) + "\n");
#endif
  EXPECT_FALSE(fs::exists(root / "data")) << "nothing is resolved or created";
  EXPECT_EQ(run({"--version", "extra"}).exitCode, 2);
  EXPECT_NE(run({"--help"}).out.find("--version"), std::string::npos);
}

TEST_F(CliTest, BootRunsTheStartUpWork) {
  auto r = run({"--boot"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> states;
  json last;
  for (const auto& l : jsonLines(r.out)) {
    if (l["event"] == "status") {
      states.push_back(l["data"]["state"]);
      last = l["data"];
    }
  }
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], "BOOT");
  EXPECT_EQ(states[1], "ENSURING_FOLDERS");
  EXPECT_EQ(last["state"], "READY");
  EXPECT_EQ(last["message"], "Game not installed or incomplete");
  EXPECT_EQ(last["detail"], "Game installation incomplete (game dir: " + (root / "game") + ")");
  std::string log = test::readFile(root / "data/logs/launcher.log");
  EXPECT_NE(log.find(R"("msg":"Launcher started")"), std::string::npos);
  EXPECT_NE(log.find(R"("msg":"Game health check failed")"), std::string::npos);
}

TEST_F(CliTest, AWaitingUpdaterLearnsThatTheLauncherCameUp) {
  // The updater swapped this launcher in and waits for its start-up; any other start leaves no marker.
  const std::string marker = root / "data/launcher_started.json";
  struct Case {
    std::string state;
    std::vector<std::string> args;
    bool marked;
  };
  const Case cases[] = {
      {"replaced", {"--boot"}, true},
      {"replaced", {"--call", "GetStatus"}, true},
      {"started", {"--call", "GetStatus"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " " + c.args[0]);
    fs::remove(marker);
    test::writeFile(root / "data/launcher_update.json", R"({"state":")" + c.state + R"("})");
    auto r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(fs::exists(marker), c.marked);
    if (c.marked) {
      auto m = json::parse(test::readFile(marker));
      EXPECT_EQ(m["version"], kLauncherVersion);
      EXPECT_GT(m["pid"].get<int>(), 0);
    }
  }
}

// The bound update operations of a launcher that carries keys refuse a manifest its channel did not sign,
// before anything is requested: the file they name lies on the allowed host but nothing serves it, so a
// request would have ended in another error.
TEST_F(CliTest, BoundUpdatesRefuseAnUnsignedManifest) {
  std::string e2e = root / "e2e";
  fs::create_directories(e2e);
#ifdef _WIN32
  const std::string launcher = e2e + "\\vessa-launcher.exe";
#else
  const std::string launcher = e2e + "/vessa-launcher";
#endif
  test::copyExecutable(VESSA_E2E_LAUNCHER_BIN, launcher);
  const std::string sha = std::string(64, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> untouched;
  };
  const Case cases[] = {
      {{"--call", "ApplyMiniUpdate",
        R"({"payload":{"version":"0.0.1","launcherUrl":"https://localhost/evil","launcherSha256":")" + sha +
            R"("},"signature":""})"},
       "manifest signature invalid: missing signature",
       {"staging/launcher/launcher_new.exe", "data/launcher_update.json"}},
      {{"--call", "ApplyGamePacksUpdate",
        R"({"payload":{"version":"9.9.9","packs":[{"name":"core","url":"https://localhost/evil.zip","sha256":")" + sha +
            R"(","size":10}]},"signature":""})",
        "false"},
       "game manifest signature invalid: signature mismatch",
       {"game/main.exe", "data/game_version.json", "data/packs_applied.json", "cache/game_packs/" + sha + ".zip.part"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), launcher);
    auto r = test::runProcess(args, e2e);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    auto lines = jsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["error"], c.error) << r.out;
    for (const auto& rel : c.untouched) EXPECT_FALSE(fs::exists(e2e + "/" + rel)) << rel;
  }
}

// A record written while the folders cannot be made goes to standard error, not into a "logs" folder below
// whatever the working folder is.
TEST_F(CliTest, RecordsBeforeTheFoldersExistGoToStandardErrorOnly) {
  test::writeFile(root / "data", "a file where the data folder belongs");
  test::TempDir work;
  auto r = test::runProcess({bin, "--call", "CheckMiniUpdate", "\"https://localhost/latest.json\""}, work.path());
  EXPECT_NE(r.err.find(R"("msg":"ensurePaths failed")"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(work.path())) << "nothing written into the working folder";
  EXPECT_FALSE(fs::exists(root / "logs"));
}

// The bridge's Log takes the four levels the Logs page knows and refuses any other, recording nothing. (No
// call resolved the folders here, so an accepted record goes to standard error.)
TEST_F(CliTest, LogRefusesUnknownLevels) {
  struct Case {
    std::string level;
    bool ok;
  };
  const Case cases[] = {{"info", true}, {"error", true}, {"fatal", false}, {"INFO", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string msg = "from the page " + c.level;
    auto r = run({"--call", "Log", "\"" + c.level + "\"", "\"page\"", "\"" + msg + "\"", "\"\"", "{}"});
    EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << r.out << r.err;
    auto lines = jsonLines(r.out);
    ASSERT_FALSE(lines.empty());
    if (!c.ok) {
      EXPECT_EQ(lines.back()["error"], "unknown log level \"" + c.level + "\": use debug, info, warn or error");
    }
    EXPECT_EQ(r.err.find("\"msg\":\"" + msg + "\"") != std::string::npos, c.ok) << r.err;
    EXPECT_FALSE(fs::exists(root / "logs"));
  }
}

TEST_F(CliTest, WorkingFolderWithGameBecomesTheRoot) {
  test::TempDir work;
  fs::create_directories(work / "game");
  auto r = test::runProcess({bin, "--call", "CheckGameHealth"}, work.path());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(work / "data/logs/launcher.log"));
  EXPECT_FALSE(fs::exists(root / "data"));
}

}  // namespace
}  // namespace vessa
