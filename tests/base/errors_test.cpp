/*
 * Pins down how errors compare and what they carry. A wrap puts words in front of the text while
 * is() still finds the original cause, and kindOf() searches the same chain for a classification.
 * The sentinels are reached through functions that hand out one shared error, which is what makes
 * matching by identity work. The last test covers Result, whose get() is the checked way to the
 * value.
 */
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

TEST(Error, TheKindIsTheOutermostOneGivenAlongTheCauseChain) {
  struct Case {
    const char* name;
    Error err;
    ErrorKind want;
  };
  const Error full = Error::New(ErrorKind::DiskFull, "no space left on device");
  const Case cases[] = {
      {"none given", Error::New("something"), ErrorKind::Unclassified},
      {"no error", Error(), ErrorKind::Unclassified},
      {"own kind", full, ErrorKind::DiskFull},
      {"through wraps", wrap("apply core", wrap("write x", full)), ErrorKind::DiskFull},
      {"an error of no kind passes the inner kind on",
       Error::WithCause("permission", Error::New(ErrorKind::Network, "reset")), ErrorKind::Network},
      {"cancelled", wrap("download", errContextCanceled()), ErrorKind::Cancelled},
      {"deadline", errDeadlineExceeded(), ErrorKind::TimedOut},
      {"game running", errUpdateBlocked(), ErrorKind::Busy},
      {"update running", errUpdateInProgress(), ErrorKind::Busy},
  };
  for (const auto& c : cases) EXPECT_EQ(kindOf(c.err), c.want) << c.name;
  // ownKind() looks at the wrap alone, whereas kindOf() goes on along the causes until it meets
  // DiskFull.
  EXPECT_EQ(wrap("ctx", full).ownKind(), ErrorKind::Unclassified) << "a wrap adds words, not a kind";
  EXPECT_TRUE(is(wrap("ctx", full), full)) << "a kind leaves identity alone";
}

TEST(Result, OkAndTheCheckedValue) {
  Result<std::string> good{"text", {}};
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.get(), "text");
  good.get() += "!";
  EXPECT_EQ(good.value, "text!") << "get() is the value itself, not a copy";
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  // This row takes the value from a temporary.
  EXPECT_EQ((Result<std::string>{"moved", {}}.get()), "moved");

  Result<int> bad{7, Error::New("unreadable")};
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, 7) << "the plain members stay as they were";
  // The death test runs the statement in a child process, so this test goes on afterwards; the
  // text is matched against what the child wrote to stderr.
  EXPECT_DEATH((void)bad.get(), "value of a failed result taken: unreadable");
  const Result<int>& constBad = bad;
  EXPECT_DEATH((void)constBad.get(), "unreadable");
}

}  // namespace
}  // namespace vessa
