// The updater's command line, read as the program reads it.
#include "updater_args.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(UpdaterArgs, ReadsTheFourOptionsInAnyOrder) {
  auto a = parseUpdaterArgs({"--restart", "--to", "C:\\Games\\vessa.exe", "--wait-start", "000120", "--from", "new"});
  ASSERT_FALSE(a.err) << a.err.text();
  EXPECT_EQ(a.value.from, "new");
  EXPECT_EQ(a.value.to, "C:\\Games\\vessa.exe");
  EXPECT_TRUE(a.value.restart);
  // Leading zeros are padding: 000120 is read in base ten as 120 seconds, where an octal reading
  // would give 80.
  EXPECT_EQ(a.value.waitStart, std::chrono::seconds(120));

  // A later --from wins; no --wait-start keeps the default; a path may look like an option.
  auto b = parseUpdaterArgs({"--from", "a", "--from", "--restart", "--to", "b"});
  ASSERT_FALSE(b.err) << b.err.text();
  // The word after --from is taken as its value unseen, so the second --from replaces "a" with
  // "--restart" and the restart flag stays false.
  EXPECT_EQ(b.value.from, "--restart");
  EXPECT_FALSE(b.value.restart);
  EXPECT_EQ(b.value.waitStart, defaultTimeouts().UpdaterWaitForStart);
}

TEST(UpdaterArgs, RefusesWhatItDoesNotKnowWithWhatIsWrong) {
  const std::string usage = "usage: updater.exe --from NEW --to CURRENT [--restart] [--wait-start SECONDS]";
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // An empty --to counts as not given and gets the usage line. An option that ends the line
  // without its value is reported as unknown, so a bare --to reads "unknown argument: --to".
  // 1000000 is above 0 yet refused, so the seconds have an upper bound as well; the message
  // repeats the value as typed.
  const Case cases[] = {
      {{}, usage},
      {{"--from", "a"}, usage},
      {{"--from", "a", "--to", ""}, usage},
      {{"--from", "a", "--to"}, "unknown argument: --to"},
      {{"--from", "a", "--to", "b", "--now"}, "unknown argument: --now"},
      {{"--FROM", "a", "--to", "b"}, "unknown argument: --FROM"},
      {{"--from", "a", "--to", "b", "--wait-start"}, "unknown argument: --wait-start"},
      {{"--from", "a", "--to", "b", "--wait-start", "0"}, "--wait-start needs a whole number of seconds above 0: 0"},
      {{"--from", "a", "--to", "b", "--wait-start", "-1"}, "--wait-start needs a whole number of seconds above 0: -1"},
      {{"--from", "a", "--to", "b", "--wait-start", "1e3"},
       "--wait-start needs a whole number of seconds above 0: 1e3"},
      {{"--from", "a", "--to", "b", "--wait-start", "1000000"},
       "--wait-start needs a whole number of seconds above 0: 1000000"},
      {{"--from", "a", "--to", "b", "--wait-start", ""}, "--wait-start needs a whole number of seconds above 0: "},
  };
  for (const auto& c : cases) {
    auto r = parseUpdaterArgs(c.argv);
    // Without an error there is no text to compare, so the test stops here and prints the
    // arguments that got through.
    ASSERT_TRUE(r.err) << testing::PrintToString(c.argv);
    EXPECT_EQ(r.err.text(), c.error) << testing::PrintToString(c.argv);
  }
}

}  // namespace
}  // namespace vessa
