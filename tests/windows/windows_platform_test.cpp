// The Windows platform layer with the real thing: the registry, the Toolhelp process snapshot, processes
// started detached, the share-mode update lock between two processes and the updater's swap and restart.
// windows.h must come first: the other Win32 headers build on its types.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/text_util.h"
#include "core/common/paths.h"
#include "core/install/update_lock.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_start.h"
#include "platform/registry.h"
#include "platform/win_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Waits for `done` up to `limit`; the limit only ends a broken run, it is never what a test waits for.
template <class F>
bool waitFor(F done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string fileOr(const std::string& path, const std::string& fallback = "") {
  auto text = platform::readWholeFile(path);
  return text.err ? fallback : text.value;
}

// A key of its own below the current user's, removed with everything in it at the end.
struct TestKey {
  std::string path = "Software\\Halvern\\VessaTest\\" + std::to_string(GetCurrentProcessId());
  ~TestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, platform::widen(path).c_str()); }
};

TEST(WindowsRegistry, ValuesRoundTripThroughTheRealRegistry) {
  TestKey k;
  {
    auto key = platform::RegistryKey::createCurrentUser(k.path);
    ASSERT_FALSE(key.err) << key.err.text();
    ASSERT_FALSE(key.value.setDword("Resolution", 3));
    ASSERT_FALSE(key.value.setDword("Big", 0xFFFFFFFEu));
    ASSERT_FALSE(key.value.setString("LangSelection", "ENG"));
    ASSERT_FALSE(key.value.setString("Player", "Zoë ✓"));
    ASSERT_FALSE(key.value.setString("Long", std::string(5000, 'x')));
  }
  auto key = platform::RegistryKey::openCurrentUser(k.path);
  ASSERT_FALSE(key.err) << key.err.text();
  auto values = key.value.values();
  ASSERT_FALSE(values.err) << values.err.text();
  EXPECT_EQ(values.value["Resolution"].dword, 3u);
  EXPECT_EQ(values.value["Big"].dword, 0xFFFFFFFEu);
  EXPECT_EQ(values.value["LangSelection"].text, "ENG");
  EXPECT_EQ(values.value["Player"].text, "Zoë ✓");
  EXPECT_EQ(values.value["Long"].text.size(), 5000u) << "no value is too long to read";

  auto missing = platform::RegistryKey::openCurrentUser(k.path + "\\Missing");
  EXPECT_TRUE(missing.err);
}

// The sleeper copied under a name of the test's own, so no other process has it.
std::string sleeperNamed(const test::TempDir& t, const std::string& name) {
  std::string exe = t.path() + "\\" + name;
  test::copyExecutable(VESSA_SLEEPER, exe);
  return exe;
}

TEST(WindowsProcesses, SnapshotFindsRealProcessesByNameAndPath) {
  test::TempDir t;
  const std::string name = "vessa-probe-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::string exe = sleeperNamed(t, name);
  auto p = platform::startWatched(exe, {"60", "--child"}, t.path());
  ASSERT_FALSE(p.err) << p.err.text();
  std::vector<std::uint32_t> pids;
  ASSERT_TRUE(waitFor([&] {
    pids = platform::findPIDsByImageNames({"  " + toLowerAscii(name) + " ", ""}).value;
    return pids.size() == 2;  // the program and its child
  }));
  EXPECT_NE(std::find(pids.begin(), pids.end(), p.value->pid()), pids.end());
  EXPECT_TRUE(platform::isPIDRunning(p.value->pid()));

  // The same file named in another letter case and with forward slashes.
  std::string spelled = exe;
  for (char& c : spelled) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto byPath = platform::findPIDsByExecutablePath(spelled);
  ASSERT_FALSE(byPath.err);
  EXPECT_EQ(byPath.value.size(), 2u);
  EXPECT_TRUE(platform::findPIDsByExecutablePath(t.path() + "\\other.exe").value.empty());

  auto killed = platform::killByImageName(name);
  if (underWine() && killed.err) {
    // wine's taskkill refuses /T ("invalid command line option"); the whole-tree kill is checked on
    // Windows only. The processes are ended here so the rest can be checked.
    GTEST_LOG_(INFO) << "wine's taskkill cannot end a tree: " << killed.output;
    for (auto pid : pids) {
      HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
      if (h) TerminateProcess(h, 1), CloseHandle(h);
    }
  } else {
    EXPECT_FALSE(killed.err) << killed.output;
  }
  EXPECT_TRUE(p.value->waitForExit(60s).has_value());
  EXPECT_TRUE(waitFor([&] { return platform::findPIDsByImageNames({name}).value.empty(); }));
  EXPECT_FALSE(platform::isPIDRunning(p.value->pid()));
  EXPECT_TRUE(platform::killByImageName(name).err) << "nothing left to end";
}

// A link (a reparse point) at a name the launcher writes is replaced, never written through: a state file's
// temporary name, a partial download, the log. Wine makes a symbolic link as a host link, which it may not
// report as a reparse point; the test says so and skips there rather than pass without checking.
TEST(WindowsLinks, WritersReplaceALinkAtTheNameAndNeverWriteThroughIt) {
  test::TempDir dir;
  const std::string victim = dir / "outside.txt";
  ASSERT_FALSE(platform::writeFileAtomic(victim, "keep me"));
  const std::string names[] = {dir / "state.json.tmp", dir / "pack.zip.part", dir / "launcher.log"};
  for (const auto& at : names) {
    if (!CreateSymbolicLinkW(platform::widen(at).c_str(), platform::widen(victim).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
    }
    if (!platform::isSymbolicLink(at)) GTEST_SKIP() << "a symbolic link is not reported as a reparse point here";
  }
  ASSERT_FALSE(platform::writeFileAtomic(dir / "state.json", "state"));
  auto part = platform::File::open(names[1], platform::File::Mode::WriteTruncate);
  ASSERT_FALSE(part.err) << part.err.text();
  ASSERT_FALSE(part.value.writeAll("pack"));
  auto log = platform::File::open(names[2], platform::File::Mode::WriteAppend);
  ASSERT_FALSE(log.err) << log.err.text();
  ASSERT_FALSE(log.value.writeAll("line"));
  (void)part.value.close();
  (void)log.value.close();
  EXPECT_EQ(fileOr(victim), "keep me");
  EXPECT_EQ(fileOr(dir / "state.json"), "state");
  EXPECT_FALSE(platform::isSymbolicLink(names[1]));
  EXPECT_EQ(fileOr(names[1]), "pack");
  EXPECT_EQ(fileOr(names[2]), "line");
}

TEST(WindowsProcesses, DetachedStartInAWorkingFolderWithEveryArgumentWhole) {
  test::TempDir t;
  const std::string dir = t.path() + "\\Zoë's game";
  ASSERT_FALSE(platform::makeDirAll(dir, 0755));
  const std::string exe = dir + "\\main.exe";
  test::copyExecutable(VESSA_GAME_PROBE, exe);
  const std::vector<std::string> args = {"-windowed", "two words", "", "quote\"inside", "trailing\\", "Zoë"};
  ASSERT_FALSE(platform::startDetached(exe, args, dir));
  std::string started;
  ASSERT_TRUE(waitFor([&] { return !(started = fileOr(dir + "\\started.txt")).empty(); }));
  EXPECT_EQ(toLowerAscii(started.substr(0, started.find('\n'))), toLowerAscii("cwd=" + dir));
  std::string want = "argc=7\nstdin_null=1\n";
  for (size_t i = 0; i < args.size(); ++i) want += "arg" + std::to_string(i + 1) + "=" + args[i] + "\n";
  EXPECT_EQ(started.substr(started.find('\n') + 1), want);

  EXPECT_TRUE(platform::startDetached(dir + "\\missing.exe", {}, dir)) << "a missing program is an error";
}

TEST(WindowsUpdateLock, ExactlyOneOfTwoProcessesProceedsAndTheHeldFileCannotBeDeleted) {
  test::TempDir t;
  const std::string cache = t.path() + "\\Zoë\\cache";
  auto a = std::async(std::launch::async, [&] { return test::runProcess({VESSA_LOCK_PROBE, cache, "5000"}); });
  auto b = std::async(std::launch::async, [&] { return test::runProcess({VESSA_LOCK_PROBE, cache, "5000"}); });
  // While one holds it, its handle denies deletion to everyone else.
  ASSERT_TRUE(waitFor([&] { return !fileOr(cache + "\\update.lock").empty(); }));
  bool deleted = DeleteFileW(platform::widen(cache + "\\update.lock").c_str());
  DWORD why = GetLastError();
  auto ra = a.get(), rb = b.get();
  for (auto* out : {&ra.out, &rb.out}) std::erase(*out, '\r');  // standard output is in text mode
  EXPECT_FALSE(deleted);
  if (!deleted) EXPECT_EQ(why, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ((ra.out == "acquired\n") + (rb.out == "acquired\n"), 1) << ra.out << rb.out << ra.err << rb.err;
  EXPECT_TRUE(ra.out == "error: update already running\n" || rb.out == "error: update already running\n");
  EXPECT_TRUE(platform::statPath(cache + "\\update.lock").err) << "released by its holder";

  // Taken and released in this process, too.
  auto mine = AcquireUpdateLock(cache);
  ASSERT_FALSE(mine.err) << mine.err.text();
  EXPECT_TRUE(is(AcquireUpdateLock(cache).err, errUpdateInProgress()));
  mine.value.Release();
  EXPECT_TRUE(platform::statPath(cache + "\\update.lock").err);
}

// The self-update's last step for real: the updater waits for the running launcher to end, puts the new
// file in its place and starts it in the installation folder, where it comes up (a stand-in launcher that
// does the whole start-up without a window).
TEST(WindowsUpdater, ReplacesTheRunningLauncherAndStartsTheNewOne) {
  test::TempDir t;
  const std::string root = t.path() + "\\Zoë\\Vessa";
  ASSERT_FALSE(platform::makeDirAll(root + "\\staging\\launcher", 0755));
  const std::string launcher = root + "\\vessa-launcher.exe";
  const std::string fresh = root + "\\staging\\launcher\\launcher_new.exe";
  test::copyExecutable(VESSA_SLEEPER, launcher);  // the running launcher: ends on its own in a moment
  test::copyExecutable(VESSA_LAUNCHER_PROBE, fresh);
  test::copyExecutable(VESSA_UPDATER, root + "\\updater.exe");
  auto running = platform::startWatched(launcher, {"2"}, root);
  ASSERT_FALSE(running.err);

  auto r = test::runProcess({root + "\\updater.exe", "--from", fresh, "--to", launcher, "--restart"}, root);
  const std::string log = fileOr(root + "\\data\\logs\\updater.log");
  EXPECT_EQ(r.exitCode, 0) << r.err << log;
  EXPECT_TRUE(running.value->waitForExit(0ms).has_value()) << "the updater waited for the old launcher";
  EXPECT_NE(log.find("\"New launcher came up\""), std::string::npos) << log;
  EXPECT_TRUE(dirExists(root + "\\cache\\logs")) << "the new launcher did its start-up in the installation folder";
  EXPECT_EQ(fileOr(root + "\\launcher_runs.txt").substr(0, 9), "boot pid=")
      << "started once, in the installation folder";
  EXPECT_EQ(fileOr(launcher), fileOr(VESSA_LAUNCHER_PROBE)) << "the new file is in place";
  EXPECT_TRUE(platform::statPath(fresh).err) << "the download is gone";
  EXPECT_TRUE(platform::statPath(launcher + ".old").err);
  EXPECT_TRUE(platform::statPath(launcher + ".new").err);
}

}  // namespace
}  // namespace vessa
