#include "core/common/flush_behind.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vessa {
namespace {

constexpr std::int64_t kStep = 1000;

// A flush that counts its runs, notes two running at once, and can be held until let go.
class HeldFlush {
 public:
  void operator()() {
    if (running_.fetch_add(1) != 0) overlapped_ = true;
    std::unique_lock lock(mu_);
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    ++ended_;
    running_.fetch_sub(1);
    cv_.notify_all();
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void letGo() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void waitStarted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }
  int ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int started_ = 0;
  int ended_ = 0;
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
};

TEST(FlushBehind, FlushesOncePerStepOnItsOwnThread) {
  HeldFlush flush;
  FlushBehind behind([&] { flush(); }, kStep);
  behind.wrote(kStep - 1);  // less than a step: nothing yet
  flush.hold();
  behind.wrote(1);
  flush.waitStarted(1);
  // The writer goes on while the flush is held; what it writes meanwhile makes one more flush, not three.
  for (int i = 0; i < 3; ++i) behind.wrote(kStep);
  flush.letGo();
  flush.waitStarted(2);
  behind.finish();
  EXPECT_EQ(flush.ended(), 2);
}

TEST(FlushBehind, LessThanAStepNeverFlushes) {
  HeldFlush flush;
  {
    FlushBehind behind([&] { flush(); }, kStep);
    behind.wrote(kStep / 2);
    behind.wrote(kStep / 2 - 1);
  }
  EXPECT_EQ(flush.ended(), 0);
}

TEST(FlushBehind, FinishWaitsForTheFlushUnderWayAndNoneBeginsAfter) {
  HeldFlush flush;
  FlushBehind behind([&] { flush(); }, kStep);
  flush.hold();
  behind.wrote(kStep);
  flush.waitStarted(1);
  int endedAtFinish = -1;
  std::thread finisher([&] {
    behind.finish();
    endedAtFinish = flush.ended();
  });
  flush.letGo();
  finisher.join();
  EXPECT_EQ(endedAtFinish, 1);
  behind.wrote(10 * kStep);
  EXPECT_EQ(flush.ended(), 1);
}

TEST(FlushBehind, ManyWritersNeverRunTwoFlushesAtOnce) {
  HeldFlush flush;
  FlushBehind behind([&] { flush(); }, kStep);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) behind.wrote(7);
    });
  }
  for (auto& w : writers) w.join();
  flush.waitStarted(1);  // 56,000 bytes written: at least one flush was asked for
  behind.finish();
  EXPECT_FALSE(flush.overlapped());
}

// Whether the system still knows `handle` as an open file.
bool handleOpen(long long handle) {
#ifdef _WIN32
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)), &flags) != 0;
#else
  return ::fcntl(static_cast<int>(handle), F_GETFD) != -1;
#endif
}

// Files handed over are flushed and closed behind, all of them by the time finish() returns, with their bytes
// whole; one handed over after finish() is closed at once rather than kept open.
TEST(FilesFlushedBehind, ClosesEveryFileHandedOverByTheTimeItFinishes) {
  test::TempDir dir;
  std::vector<long long> handles;
  FilesFlushedBehind behind;
  for (int i = 0; i < 3; ++i) {
    auto f = platform::File::open(dir / ("f" + std::to_string(i)), platform::File::Mode::WriteTruncate);
    ASSERT_FALSE(f.err) << f.err.text();
    ASSERT_FALSE(f.value.writeAll(std::string(100000 + i, 'a' + static_cast<char>(i))));
    handles.push_back(f.value.handle());
    behind.add(std::move(f.value));
  }
  behind.finish();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(handleOpen(handles[i])) << i;
    EXPECT_EQ(test::readFile(dir / ("f" + std::to_string(i))), std::string(100000 + i, 'a' + static_cast<char>(i)));
  }
  auto late = platform::File::open(dir / "late", platform::File::Mode::WriteTruncate);
  ASSERT_FALSE(late.err) << late.err.text();
  const long long lateHandle = late.value.handle();
  behind.add(std::move(late.value));
  EXPECT_FALSE(handleOpen(lateHandle));
}

}  // namespace
}  // namespace vessa
