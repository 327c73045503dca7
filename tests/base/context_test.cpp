/*
 * Checks how a cancel or a deadline travels from a parent context to its children, with a real
 * thread and short real waits. Both err() and sleepFor() report the ending as an error, which is()
 * matches against the shared sentinels.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vessa {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndWakesSleepers) {
  auto parent = Context::withCancel(Context::background());
  auto child = Context::withTimeout(parent, 1h);
  EXPECT_FALSE(child->err());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    parent->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The child's own limit is an hour and the sleep ten seconds, so a return within 5s shows that
  // the cancel at about 20ms cut the sleep short.
  Error slept = child->sleepFor(10s);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(is(slept, errContextCanceled()));
  EXPECT_TRUE(is(child->err(), errContextCanceled()));
  // A child made after the parent ended starts out ended.
  EXPECT_TRUE(is(Context::withCancel(parent)->err(), errContextCanceled()));
}

TEST(Context, DeadlineEndsTheContextAndIsInherited) {
  auto parent = Context::withTimeout(Context::background(), 30ms);
  auto child = Context::withTimeout(parent, 1h);  // the parent's earlier deadline wins
  EXPECT_TRUE(is(child->sleepFor(10s), errDeadlineExceeded()));
  EXPECT_TRUE(is(parent->err(), errDeadlineExceeded()));
  EXPECT_FALSE(Context::background()->sleepFor(1ms)) << "a full sleep is no error";
}

}  // namespace
}  // namespace vessa
