#include "base/errors.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(Error, WrapKeepsTheCauseRecognisable) {
  Error cause = Error::New("disk full");
  Error wrapped = wrap("finalize rename", wrap("write", cause));
  EXPECT_EQ(wrapped.text(), "finalize rename: write: disk full");
  EXPECT_TRUE(is(wrapped, cause));
  EXPECT_FALSE(is(wrapped, Error::New("disk full"))) << "identity, not text";
  EXPECT_FALSE(wrap("ctx", Error())) << "wrapping no error is no error";
  EXPECT_TRUE(is(wrap("blocked", errUpdateBlocked()), errUpdateBlocked()));
  EXPECT_FALSE(is(errUpdateBlocked(), errUpdateInProgress()));
}

TEST(Error, SentinelsHaveTheirTexts) {
  EXPECT_EQ(errUpdateBlocked().text(), "update blocked: game running");
  EXPECT_EQ(errUpdateInProgress().text(), "update already running");
  EXPECT_EQ(errUpdateRequired().text(), "update required");
  EXPECT_EQ(errContextCanceled().text(), "context canceled");
  EXPECT_EQ(errDeadlineExceeded().text(), "context deadline exceeded");
  EXPECT_TRUE(errUpdateRequired().sameAs(errUpdateRequired())) << "made once";
}

}  // namespace
}  // namespace vessa
