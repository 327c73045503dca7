// The process helper every suite starts its programs with: a fault here would let other tests pass on
// output they never saw or hang on a program that never ends.
#include "support/process_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/temp_dir.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunner, RunsInTheGivenFolderWithTheGivenEnvironment) {
  test::TempDir t;
  test::ProcessOptions o;
  o.workDir = t.path();
  o.env = {"VESSA_PROBE_A=replaced", "VESSA_PROBE_B=added"};
  ::setenv("VESSA_PROBE_A", "original", 1);
  auto r = test::runProcess({"/bin/sh", "-c", "pwd; echo \"$VESSA_PROBE_A $VESSA_PROBE_B\" >&2; exit 7"}, o);
  ::unsetenv("VESSA_PROBE_A");
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, t.path() + "\n");
  EXPECT_EQ(r.err, "replaced added\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, ADeadlineEndsTheProgramAndWhatHoldsItsOutput) {
  // The grandchild keeps the output pipe open: only ending the whole group lets the run return.
  test::ProcessOptions o;
  o.timeout = 200ms;
  o.ownProcessGroup = true;
  auto r = test::runProcess({"/bin/sh", "-c", "sleep 600 & sleep 600"}, o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(ProcessRunner, AProgramThatCannotStartIsAnErrorNotAnExitCode) {
  test::TempDir t;
  auto missing = test::runProcess({t / "no-such-program"});
  EXPECT_EQ(missing.exitCode, -1);
  EXPECT_EQ(missing.err, "cannot start " + (t / "no-such-program") + ": No such file or directory");
  try {
    test::ProcessOptions o;
    o.workDir = t / "no-such-folder";
    test::Process p({"/bin/true"}, o);
    ADD_FAILURE() << "started in a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot start /bin/true in " + (t / "no-such-folder") + ": No such file or directory");
  }
}

TEST(ProcessRunner, ABackgroundProgramIsReadLineByLineAndReaped) {
  test::ProcessOptions o;
  o.pipeOutput = true;
  test::Process p({"/bin/sh", "-c", "echo one; printf 'two\\r\\n'; printf three; exit 4"}, o);
  EXPECT_EQ(p.readLine(), "one");
  EXPECT_EQ(p.readLine(), "two") << "a Windows line end is dropped too";
  EXPECT_EQ(p.readLine(), "three") << "the last line needs no line end";
  EXPECT_EQ(p.readLine(), std::nullopt);
  EXPECT_EQ(p.waitExit(60s), 4);
  EXPECT_FALSE(p.running());

  test::Process sleeper({"/bin/sleep", "600"});
  EXPECT_TRUE(sleeper.running());
  sleeper.stop();
  EXPECT_EQ(sleeper.waitExit(0ms), -1) << "ended by a signal";
}

}  // namespace
}  // namespace vessa
