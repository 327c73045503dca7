/*
 * Runs the real updater program on a small installation in a temporary folder and judges it from
 * outside: by its exit code, the files left behind, the log and the update record. A test puts an
 * old and a new program in place, may write the hand-over record, keeps the bytes it will compare,
 * and only then starts the updater, which changes those files. Marker files written by the started
 * programs tell which of them ran. They may appear after the updater has returned, so they are
 * polled for.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/launcher/launcher_update_record.h"
#include "platform/process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The limit only ends a broken run; the programs these tests wait for finish in well under a second.
bool waitUntil(const std::function<bool()>& done) { return test::waitFor(done, 60s); }

bool waitFor(const std::string& path) {
  return waitUntil([&] { return fs::exists(path); });
}

// Program files carry their extension on Windows.
#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif

// An installation folder as the launcher leaves it for the updater: the running launcher's file, the new one
// in the staging folder, and (when the test says so) the record the launcher writes before the hand-over.
class UpdaterTest : public ::testing::Test {
 protected:
  std::string current(const std::string& name = "vessa-launcher") const { return root / (name + kExe); }
  std::string fresh() const { return root / "staging/launcher/launcher_new.exe"; }

  void install(const std::string& oldProgram, const std::string& newProgram) {
    test::copyExecutable(oldProgram, current());
    fs::create_directories(root / "staging/launcher");
    test::copyExecutable(newProgram, fresh());
    fs::permissions(fresh(), fs::perms(0644));  // as downloaded: the updater makes it executable
  }
  // ReportedVersion and Detail are not set here, so a test that finds them filled knows they were
  // written during the update. A failed ASSERT leaves this helper but not the test that called it.
  void handedOver() {
    LauncherUpdateRecord r;
    r.Version = "1.0.1";
    r.LauncherSHA256 = "abc123";
    r.FromVersion = "1.0.0";
    r.State = attempt::kHandedOver;
    ASSERT_FALSE(saveLauncherUpdateRecord(root / "data", r));
  }
  test::ProcessResult update(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {VESSA_UPDATER, "--from", fresh(), "--to", current(), "--restart"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::runProcess(argv);
  }
  // One JSON object a line, in the order written. A line that is not valid JSON makes parse throw,
  // which fails the test.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(test::readFile(root / "data/logs/updater.log"));
    for (std::string l; std::getline(in, l);) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> msgs;
    for (const auto& l : log()) msgs.push_back(l["msg"]);
    return msgs;
  }
  bool logged(const std::string& msg) const {
    auto m = messages();
    return std::find(m.begin(), m.end(), msg) != m.end();
  }
  LauncherUpdateRecord record() const {
    auto r = loadLauncherUpdateRecord(root / "data");
    EXPECT_FALSE(r.err) << r.err.text();
    // With no record on disk the caller gets a default one, so its checks fail on values instead
    // of on a missing optional.
    return r.value.value_or(LauncherUpdateRecord{});
  }

  test::TempDir root;
};

TEST_F(UpdaterTest, RefusesWhatItDoesNotKnow) {
  test::TempDir t;
  test::writeFile(t / "new", "x");
  fs::create_directories(t / "folder");
  // Both paths name an existing file, so the extra word is the one thing left to refuse. Exit code
  // 2 stands for a bad command line.
  auto unknown = test::runProcess({VESSA_UPDATER, "--from", t / "new", "--to", t / "new", "--now"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown argument: --now"), std::string::npos);
  EXPECT_EQ(test::runProcess({VESSA_UPDATER, "--restart"}).exitCode, 2);
  for (const char* wait : {"0", "-1", "soon"}) {
    EXPECT_EQ(test::runProcess({VESSA_UPDATER, "--from", t / "new", "--to", t / "new", "--wait-start", wait}).exitCode,
              2)
        << wait;
  }

  // These arguments parse, so the refusal comes later, from the path check, and the exit code is
  // 1. The log lands in data/logs beside the --to target, which is why it is read under t.
  auto folder = test::runProcess({VESSA_UPDATER, "--from", t / "new", "--to", t / "folder", "--restart"});
  EXPECT_EQ(folder.exitCode, 1);
  std::istringstream in(test::readFile(t / "data/logs/updater.log"));
  nlohmann::json last;
  for (std::string l; std::getline(in, l);) last = nlohmann::json::parse(l);
  EXPECT_EQ(last["msg"], "Refused path");
  EXPECT_EQ(last["detail"], (t / "folder") + ": not a file");
  EXPECT_EQ(test::readFile(t / "new"), "x") << "nothing touched";
}

TEST_F(UpdaterTest, KeepsTheNewLauncherOnceItHasComeUp) {
  // The running launcher exits a moment after starting the updater; the new one is a real launcher start-up.
  install(VESSA_SLEEPER, VESSA_LAUNCHER_PROBE);
  handedOver();
  std::string freshBytes = test::readFile(fresh());
  test::Process launcher({current(), "1"});
  // Checks that the old launcher is found running just before the updater starts, so that
  // "Launcher exited" below reports a real wait.
  ASSERT_FALSE(platform::findPIDsByExecutablePath(current()).value.empty());
  auto r = update();
  EXPECT_TRUE(launcher.waitExit(60s).has_value());
  ASSERT_EQ(r.exitCode, 0) << r.err;

  EXPECT_EQ(test::readFile(current()), freshBytes);
  EXPECT_FALSE(fs::exists(current() + ".old")) << "the backup goes once the new one has come up";
  EXPECT_FALSE(fs::exists(fresh()));
  EXPECT_FALSE(fs::exists(root / (std::string("data/") + kLauncherStartedFile)));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Updater started", "Launcher exited", "Launcher replaced",
                                                  "Launcher restarted", "New launcher came up"}));
  LauncherUpdateRecord rec = record();
  EXPECT_EQ(rec.State, attempt::kStarted);
  // The new launcher reports 1.0.0 though the record names 1.0.1: coming up is enough for
  // kStarted, the versions need not match.
  EXPECT_EQ(rec.ReportedVersion, "1.0.0");
  EXPECT_EQ(rec.LauncherSHA256, "abc123") << "what the launcher recorded is kept";
  ASSERT_TRUE(waitFor(root / "launcher_runs.txt")) << "the new launcher finished its start-up";
}

TEST_F(UpdaterTest, ANewLauncherThatDiesAtStartIsReplacedByTheOldOne) {
  // The old launcher is a real one (its start-up leaves a line); the new one exits at once without coming up.
  install(VESSA_LAUNCHER_PROBE, VESSA_GAME_PROBE);
  handedOver();
  std::string oldBytes = test::readFile(current());
  auto r = update();
  EXPECT_EQ(r.exitCode, 1);
  // Here the new program writes started.txt and the old one launcher_runs.txt. In the next two
  // tests it is the old program that writes started.txt.
  ASSERT_TRUE(waitFor(root / "started.txt")) << "the new launcher did run";
  EXPECT_EQ(test::readFile(current()), oldBytes) << "the old launcher is back";
  EXPECT_FALSE(fs::exists(current() + ".old"));
  ASSERT_TRUE(waitFor(root / "launcher_runs.txt")) << "and was started";
  LauncherUpdateRecord rec = record();
  EXPECT_EQ(rec.State, attempt::kFailed);
  EXPECT_EQ(rec.Detail, "the new launcher exited with code 0 before it came up");
  EXPECT_EQ(rec.Version, "1.0.1") << "the launcher learns which version failed";
  for (const char* msg : {"New launcher did not come up", "Backup restored", "Old launcher started"})
    EXPECT_TRUE(logged(msg)) << msg;
  EXPECT_FALSE(fs::exists(root / (std::string("data/") + kLauncherStartedFile))) << "the old launcher is not awaited";
}

TEST_F(UpdaterTest, ANewLauncherThatNeverComesUpIsEndedAndReplacedByTheOldOne) {
  // The new launcher hangs (it sleeps); the file name is this test's own so its process can be looked for.
  const std::string name = "hung-launcher";
  test::copyExecutable(VESSA_GAME_PROBE, current(name));
  std::string oldBytes = test::readFile(current(name));
  fs::create_directories(root / "staging/launcher");
  test::copyExecutable(VESSA_SLEEPER, fresh());
  // Spelled out because update() targets the default name. The 1 after --wait-start gives the "1s"
  // in the detail below.
  auto r =
      test::runProcess({VESSA_UPDATER, "--from", fresh(), "--to", current(name), "--restart", "--wait-start", "1"});
  EXPECT_EQ(r.exitCode, 1);
  // No hand-over record was written in this test, so the updater makes one itself to report the
  // failure.
  EXPECT_EQ(record().Detail, "the new launcher did not come up within 1s");
  EXPECT_EQ(test::readFile(current(name)), oldBytes);
  ASSERT_TRUE(waitFor(root / "started.txt")) << "the old launcher was started";
  // The restarted old launcher has the same image name, so the list empties only when both
  // processes have ended; a single look could come too early.
  EXPECT_TRUE(waitUntil([&] { return platform::findPIDsByImageNames({name + kExe}).value.empty(); }))
      << "the hung launcher was ended";
}

TEST_F(UpdaterTest, AFailedSwapPutsTheOldLauncherBackAndStartsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& current, const std::string& fresh)> spoil;
    const char* logged;
  };
  // Each case stops a different step: the path check, the backup, the swap. The folders made at
  // .old and .tmp hold a subfolder, so they are not empty and a plain remove cannot clear them out
  // of the way.
  const Case cases[] = {
      {"new file gone", [](const std::string&, const std::string& fresh) { fs::remove(fresh); }, "Refused path"},
      {"backup cannot be written",
       [](const std::string& cur, const std::string&) { fs::create_directories(cur + ".old/in-the-way"); },
       "Backup failed"},
      {"swap refused",
       [](const std::string& cur, const std::string&) { fs::create_directories(cur + ".tmp/in-the-way"); },
       "Replace failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one root. A started.txt or a log left by the case before would satisfy the
    // checks below without the updater doing anything.
    for (const auto& e : fs::directory_iterator(root.path())) fs::remove_all(e.path());
    install(VESSA_GAME_PROBE, VESSA_SLEEPER);
    handedOver();
    std::string oldBytes = test::readFile(current());
    c.spoil(current(), fresh());
    auto r = update();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::readFile(current()), oldBytes);
    EXPECT_TRUE(waitFor(root / "started.txt")) << "the old launcher was started";
    EXPECT_TRUE(logged(c.logged));
    EXPECT_TRUE(logged("Old launcher started"));
    // The failure has to come before the swap is done, so this message must be absent.
    EXPECT_FALSE(logged("Launcher replaced"));
    LauncherUpdateRecord rec = record();
    EXPECT_EQ(rec.State, attempt::kFailed);
    EXPECT_FALSE(rec.Detail.empty());
  }
}

}  // namespace
}  // namespace vessa
