// The hand-over of a later start to the running launcher, as both desktop shells encode and decode it.
#include "shell/transport/hand_over.h"

#include <gtest/gtest.h>

namespace vessa::transport {
namespace {

TEST(HandOver, TheTextBothShellsSendAndItsRoundTrip) {
  // Pinned: a launcher of one build must understand the hand-over of another.
  EXPECT_EQ(encodeHandOver({{"--x", "a b"}, "C:\\Games\\Vessa"}),
            R"({"args":["--x","a b"],"workDir":"C:\\Games\\Vessa"})");

  const HandOver awkward[] = {
      {{}, ""},
      {{"", "é \"q\"", "line\nbreak", "tab\there", "\\\\?\\C:\\long path\\"}, "/work dir/ü"},
      {{std::string(1000, 'a')}, "\\\\server\\share\\folder"},
  };
  for (const auto& h : awkward) {
    const std::string text = encodeHandOver(h);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
    auto back = decodeHandOver(text);
    ASSERT_FALSE(back.err) << back.err.text();
    EXPECT_EQ(back.value.args, h.args);
    EXPECT_EQ(back.value.workDir, h.workDir);
  }
  // The GTK shell's socket may carry a line break after the text.
  auto withNewline = decodeHandOver(encodeHandOver({{"a"}, "/"}) + "\n");
  ASSERT_FALSE(withNewline.err) << withNewline.err.text();
  EXPECT_EQ(withNewline.value.args, std::vector<std::string>{"a"});
}

TEST(HandOver, AnythingElseIsRefusedWithWhatIsWrong) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "hand-over is not a JSON object"},
      {"not json", "hand-over is not a JSON object"},
      {R"(["a"])", "hand-over is not a JSON object"},
      {R"({"args":"a","workDir":"/"})", "hand-over has no \"args\" list"},
      {R"({"workDir":"/"})", "hand-over has no \"args\" list"},
      {R"({"args":[1],"workDir":"/"})", "hand-over \"args\" holds number 1"},
      {R"({"args":[]})", "hand-over has no \"workDir\" text"},
      {R"({"args":[],"workDir":null})", "hand-over has no \"workDir\" text"},
      {std::string(R"({"args":["a)") + '\0' + R"("],"workDir":"/"})", "hand-over is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = decodeHandOver(c.text);
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err.text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vessa::transport
