#include "core/install/update_lock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "platform/self_process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UpdateLock, TakeHoldRelease) {
  test::TempDir t;
  auto lock = AcquireUpdateLock(t / "cache");
  ASSERT_FALSE(lock.err) << lock.err.text();
  std::string path = t / "cache/update.lock";
  auto payload = nlohmann::json::parse(test::readFile(path));
  EXPECT_EQ(payload["pid"], platform::currentPid());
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
    EXPECT_EQ(nlohmann::json::parse(test::readFile(t / "cache/update.lock"))["pid"], platform::currentPid()) << content;
  }
}

TEST(UpdateLock, ALiveHolderRecordedInTheFileBlocks) {
  test::TempDir t;
  // A lock file naming a live process that holds no file lock on it (as an older launcher would leave it):
  // a probe holding the lock of another folder.
  test::ProcessOptions o;
  o.pipeOutput = true;
  test::Process live({VESSA_LOCK_PROBE, t / "other", "600000"}, o);
  ASSERT_EQ(live.readLine(), "acquired");
  const std::string record = R"({"pid":)" + std::to_string(live.pid()) + R"(,"startedAt":1})";
  test::writeFile(t / "cache/update.lock", record);
  EXPECT_TRUE(is(AcquireUpdateLock(t / "cache").err, errUpdateInProgress()));
  EXPECT_EQ(test::readFile(t / "cache/update.lock"), record) << "left untouched";
}

TEST(UpdateLock, AFolderInTheWayEndsWithTheReadError) {
  test::TempDir t;
  fs::create_directories(t / "cache/update.lock/inside");
  auto lock = AcquireUpdateLock(t / "cache");
  ASSERT_TRUE(lock.err);
#ifdef _WIN32
  const std::string why = "access denied";  // what Windows answers for opening a folder as a file
#else
  const std::string why = "is a directory";
#endif
  EXPECT_EQ(lock.err.text(), "read " + (t / "cache/update.lock") + ": " + why);
}

TEST(UpdateLock, ExactlyOneOfTwoProcessesProceeds) {
  for (int round = 0; round < 5; ++round) {
    test::TempDir t;
    // Both start at once; the winner holds the lock until both have answered, however slow the machine.
    test::ProcessOptions o;
    o.pipeOutput = true;
    const std::vector<std::string> argv = {VESSA_LOCK_PROBE, t / "cache", "600000", t / "release"};
    test::Process a(argv, o), b(argv, o);
    const std::string ra = a.readLine().value_or("(no answer)"), rb = b.readLine().value_or("(no answer)");
    test::writeFile(t / "release", "");
    EXPECT_EQ(a.waitExit(60s), ra == "acquired" ? 0 : 1);
    EXPECT_EQ(b.waitExit(60s), rb == "acquired" ? 0 : 1);
    EXPECT_EQ((ra == "acquired") + (rb == "acquired"), 1) << ra << " / " << rb;
    EXPECT_TRUE(ra == "error: update already running" || rb == "error: update already running") << ra << " / " << rb;
    EXPECT_FALSE(fs::exists(t / "cache/update.lock")) << "released by its holder";
  }
}

TEST(UpdateLock, AKilledHolderLeavesAStaleLock) {
  test::TempDir t;
  // The holder is killed while it holds the lock: its file stays behind and is taken over.
  test::ProcessOptions o;
  o.pipeOutput = true;
  test::Process holder({VESSA_LOCK_PROBE, t / "cache", "600000"}, o);
  ASSERT_EQ(holder.readLine(), "acquired");
  EXPECT_TRUE(is(AcquireUpdateLock(t / "cache").err, errUpdateInProgress()));
  holder.kill();
  ASSERT_TRUE(fs::exists(t / "cache/update.lock"));
  auto lock = AcquireUpdateLock(t / "cache");
  EXPECT_FALSE(lock.err) << lock.err.text();
}

}  // namespace
}  // namespace vessa
