#include "core/install/update_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

TEST(UpdateLock, TakeHoldRelease) {
  test::TempDir t;
  auto lock = AcquireUpdateLock(t / "cache");
  ASSERT_FALSE(lock.err) << lock.err.text();
  std::string path = t / "cache/update.lock";
  auto payload = nlohmann::json::parse(test::readFile(path));
  EXPECT_EQ(payload["pid"], ::getpid());
  EXPECT_GT(payload["startedAt"].get<std::int64_t>(), 1600000000000);
  EXPECT_EQ(test::readFile(path).find(' '), std::string::npos) << "compact";

  auto second = AcquireUpdateLock(t / "cache");
  EXPECT_TRUE(is(second.err, errUpdateInProgress())) << "the same process cannot take it twice";
  EXPECT_TRUE(fs::exists(path));

  lock.value.Release();
  EXPECT_FALSE(fs::exists(path));
  lock.value.Release();  // releasing again does nothing
  auto again = AcquireUpdateLock(t / "cache");
  EXPECT_FALSE(again.err);
  EXPECT_EQ(AcquireUpdateLock("").err.text(), "cache dir empty");
}

TEST(UpdateLock, StaleLocksAreTakenOver) {
  const char* stale[] = {R"({"pid":999999999,"startedAt":1})", "not json", R"({"pid":0})", R"({"pid":-5})", ""};
  for (const char* content : stale) {
    test::TempDir t;
    test::writeFile(t / "cache/update.lock", content);
    auto lock = AcquireUpdateLock(t / "cache");
    ASSERT_FALSE(lock.err) << content << ": " << lock.err.text();
    EXPECT_EQ(nlohmann::json::parse(test::readFile(t / "cache/update.lock"))["pid"], ::getpid()) << content;
  }
}

TEST(UpdateLock, ALiveHolderRecordedInTheFileBlocks) {
  test::TempDir t;
  // A lock file written by a live process that holds no file lock (as an older launcher would leave it).
  test::writeFile(t / "cache/update.lock", R"({"pid":1,"startedAt":1})");
  EXPECT_TRUE(is(AcquireUpdateLock(t / "cache").err, errUpdateInProgress()));
  EXPECT_EQ(test::readFile(t / "cache/update.lock"), R"({"pid":1,"startedAt":1})") << "left untouched";
}

TEST(UpdateLock, AFolderInTheWayEndsWithTheReadError) {
  test::TempDir t;
  fs::create_directories(t / "cache/update.lock/inside");
  auto lock = AcquireUpdateLock(t / "cache");
  ASSERT_TRUE(lock.err);
  EXPECT_EQ(lock.err.text(), "read " + (t / "cache/update.lock") + ": is a directory");
}

TEST(UpdateLock, ExactlyOneOfTwoProcessesProceeds) {
  for (int round = 0; round < 5; ++round) {
    test::TempDir t;
    auto a = std::async(std::launch::async, [&] { return test::runProcess({VESSA_LOCK_PROBE, t / "cache", "400"}); });
    auto b = std::async(std::launch::async, [&] { return test::runProcess({VESSA_LOCK_PROBE, t / "cache", "400"}); });
    auto ra = a.get(), rb = b.get();
    int acquired = (ra.out == "acquired\n") + (rb.out == "acquired\n");
    EXPECT_EQ(acquired, 1) << ra.out << rb.out;
    EXPECT_TRUE(ra.out == "error: update already running\n" || rb.out == "error: update already running\n");
    EXPECT_FALSE(fs::exists(t / "cache/update.lock")) << "released by its holder";
  }
}

TEST(UpdateLock, AKilledHolderLeavesAStaleLock) {
  test::TempDir t;
  // The holder is killed while it holds the lock: its file stays behind and is taken over.
  pid_t pid = fork();
  if (pid == 0) {
    execl(VESSA_LOCK_PROBE, VESSA_LOCK_PROBE, (t / "cache").c_str(), "60000", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200 && !fs::exists(t / "cache/update.lock"); ++i) usleep(10000);
  usleep(50000);
  EXPECT_TRUE(is(AcquireUpdateLock(t / "cache").err, errUpdateInProgress()));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(fs::exists(t / "cache/update.lock"));
  auto lock = AcquireUpdateLock(t / "cache");
  EXPECT_FALSE(lock.err) << lock.err.text();
}

}  // namespace
}  // namespace vessa
