#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<nlohmann::json> logLines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::istringstream in(test::readFile(path));
  for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
  return out;
}

bool waitFor(const std::string& path, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(Updater, RefusesWhatItDoesNotKnow) {
  test::TempDir t;
  test::writeFile(t / "new", "x");
  fs::create_directories(t / "folder");
  auto unknown = test::runProcess({VESSA_UPDATER, "--from", t / "new", "--to", t / "new", "--now"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown argument: --now"), std::string::npos);
  EXPECT_EQ(test::runProcess({VESSA_UPDATER, "--restart"}).exitCode, 2);

  auto folder = test::runProcess({VESSA_UPDATER, "--from", t / "new", "--to", t / "folder", "--restart"});
  EXPECT_EQ(folder.exitCode, 1);
  auto log = logLines(t / "data/logs/updater.log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["msg"], "Refused path");
  EXPECT_EQ(log.back()["detail"], (t / "folder") + ": not a file");
  EXPECT_EQ(test::readFile(t / "new"), "x") << "nothing touched";
}

TEST(Updater, WaitsReplacesAndRestarts) {
  test::TempDir root;
  std::string current = root / "vessa-launcher";
  std::string fresh = root / "staging/launcher/launcher_new.exe";
  test::copyExecutable(VESSA_SLEEPER, current);
  fs::create_directories(root / "staging/launcher");
  test::copyExecutable(VESSA_GAME_PROBE, fresh);
  fs::permissions(fresh, fs::perms(0644));  // as downloaded: the updater makes it executable
  std::string freshBytes = test::readFile(fresh);

  // The running launcher: it exits a moment after starting the updater.
  pid_t launcher = fork();
  if (launcher == 0) {
    execl(current.c_str(), current.c_str(), "1", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(100ms);
  auto r = test::runProcess({VESSA_UPDATER, "--from", fresh, "--to", current, "--restart"});
  waitpid(launcher, nullptr, 0);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  ASSERT_TRUE(waitFor(root / "started.txt")) << "the new launcher was started";
  EXPECT_NE(test::readFile(root / "started.txt").find("cwd=" + root.path() + "\n"), std::string::npos);
  EXPECT_NE(test::readFile(root / "started.txt").find("argc=1\n"), std::string::npos) << "no arguments";
  EXPECT_EQ(test::readFile(current), freshBytes);
  EXPECT_FALSE(fs::exists(current + ".old")) << "the backup goes once the new one runs";
  EXPECT_FALSE(fs::exists(current + ".new"));
  std::vector<std::string> msgs;
  for (const auto& l : logLines(root / "data/logs/updater.log")) msgs.push_back(l["msg"]);
  EXPECT_EQ(msgs, (std::vector<std::string>{"Updater started", "Launcher exited", "Launcher replaced",
                                            "Launcher restarted"}));
}

TEST(Updater, RestoresTheOldLauncherWhenTheNewOneCannotStart) {
  test::TempDir root;
  std::string current = root / "vessa-launcher";
  test::copyExecutable(VESSA_GAME_PROBE, current);
  std::string oldBytes = test::readFile(current);
  test::writeFile(root / "broken_new", "not a program");
  auto r = test::runProcess({VESSA_UPDATER, "--from", root / "broken_new", "--to", current, "--restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(test::readFile(current), oldBytes) << "the old launcher is back";
  ASSERT_TRUE(waitFor(root / "started.txt")) << "and started again";
  auto log = logLines(root / "data/logs/updater.log");
  std::vector<std::string> msgs;
  for (const auto& l : log) msgs.push_back(l["msg"]);
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Start new launcher failed"), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Backup restored"), msgs.end());
}

}  // namespace
}  // namespace vessa
