/*
 * Feeds the JSON reader and the UTF-8 helpers input at and beyond their limits. Refused JSON comes
 * back as an error text or as a discarded value, never as an exception. The UTF-8 half decodes
 * each input rune by rune, then checks the validity test and the encoder against the same table.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace vessa {
namespace {

TEST(JsonRead, ParseRefusesWhatTheReaderCannotHoldWithoutThrowing) {
  struct Case {
    std::string text;
    std::string err;  // empty: parses; else a part of the error text
  };
  // 64 open brackets are the deepest nesting accepted and 65 the first refused, so the pair fixes
  // the limit from both sides.
  const std::string deep64 = std::string(64, '[') + std::string(64, ']');
  const std::string deep65 = std::string(65, '[') + std::string(65, ']');
  const Case cases[] = {
      {R"({"size":4e403})", "number overflow parsing '4e403'"},
      {"-1e999", "number overflow parsing '-1e999'"},
      {deep64, ""},
      {deep65, "json nesting deeper than 64 levels"},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", ""},
      // Invalid UTF-8 is refused with the parser's explanation.
      {"{\"a\":\"\xff\"}", "ill-formed UTF-8"},
      {"[1,", "syntax error"},
  };
  for (const auto& c : cases) {
    auto r = parseJson(c.text);
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << c.text << ": " << r.err.text();
    } else {
      EXPECT_NE(r.err.text().find(c.err), std::string::npos) << c.text << ": " << r.err.text();
    }
  }
  EXPECT_TRUE(parseJsonOrDiscarded("4e403").is_discarded());
  EXPECT_TRUE(parseJsonOrDiscarded(deep65).is_discarded());
  EXPECT_EQ(parseJsonOrDiscarded("[1]"), Json::array({1}));
}

TEST(Utf8, DecodesValidSequencesAndReplacesEveryInvalidByte) {
  struct Case {
    std::string in;
    std::u32string runes;
  };
  const Case cases[] = {
      {"a\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", {U'a', 0xe9, 0x2028, 0x1f600}},
      {"\xc0\xaf", {0xfffd, 0xfffd}},                          // overlong "/"
      {"\xed\xa0\x80", {0xfffd, 0xfffd, 0xfffd}},              // a surrogate
      {"\xf4\x90\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd}},  // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", {0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd}},
      {"\xe2\x80", {0xfffd, 0xfffd}},  // cut short at the end
  };
  for (const auto& c : cases) {
    std::u32string got;
    // The loop has no step of its own: nextRune() moves i past what it read, one byte for an
    // invalid one.
    for (std::size_t i = 0; i < c.in.size();) got += nextRune(c.in, i);
    EXPECT_EQ(got, c.runes);
    // Derived from the expected runes, which works as long as no valid row contains a real U+FFFD.
    bool valid = c.runes.find(0xfffd) == std::u32string::npos;
    EXPECT_EQ(isValidUtf8(c.in), valid);
    if (valid) {
      std::string back;
      for (char32_t r : got) appendUtf8(back, r);
      EXPECT_EQ(back, c.in);
    }
  }
  EXPECT_EQ(quoteRune(U'g'), "'g'");
  // Runes that cannot be printed are escaped, with four digits up to U+FFFF and eight above it.
  EXPECT_EQ(quoteRune(0xd800), "'\\ud800'");
  EXPECT_EQ(quoteRune(0x110000), "'\\U00110000'");
}

}  // namespace
}  // namespace vessa
