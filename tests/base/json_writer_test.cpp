/*
 * Compares the JSON writer's output byte for byte with expected texts, for string escaping, layout
 * and numbers. One sequence of writer calls is run through both the compact and the indented form,
 * so the two can differ only in white space. Escaped strings are also read by a separate JSON
 * parser.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vessa {
namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(JsonWriter, EscapesStringsExactly) {
  // The explicit length in the row of control characters keeps its NUL, at which a plain literal
  // would end.
  const EscapeCase cases[] = {
      {"plain", "abc /é", "\"abc /\xc3\xa9\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"line and paragraph separators", "\xe2\x80\xa8x\xe2\x80\xa9", R"("\u2028x\u2029")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"four-byte character stays", "\xf0\x9f\x8e\xae", "\"\xf0\x9f\x8e\xae\""},
      {"lone invalid byte", "a\xffz", R"("a\ufffdz")"},
      {"truncated sequence, one per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong form", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"injection attempt", "</script><script>alert(1)</script>",
       R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonQuote(c.in), c.out) << c.name;
    // Whatever went in, what comes out is valid JSON.
    EXPECT_FALSE(nlohmann::json::parse(c.out, nullptr, false).is_discarded()) << c.name;
  }
}

TEST(JsonWriter, CompactAndIndentedForms) {
  auto build = [](JsonWriter& w) {
    w.beginObject();
    w.key("a").number(std::int64_t{-1});
    w.key("list").beginArray().string("x").number(std::uint64_t{2}).endArray();
    w.key("empty").beginArray().endArray();
    w.key("obj").beginObject().endObject();
    // The pairs are given out of order on purpose: keys come out sorted by byte value, so "B"
    // (0x42) precedes "a" (0x61) and "b" (0x62).
    w.key("map").stringMap({{"b", "2"}, {"B", "1"}, {"a", "3"}});
    w.key("t").boolean(true).key("n").null();
    w.endObject();
  };
  JsonWriter compact;
  build(compact);
  EXPECT_EQ(compact.str(),
            R"({"a":-1,"list":["x",2],"empty":[],"obj":{},"map":{"B":"1","a":"3","b":"2"},"t":true,"n":null})");

  JsonWriter indented(2);
  build(indented);
  EXPECT_EQ(indented.str(),
            "{\n  \"a\": -1,\n  \"list\": [\n    \"x\",\n    2\n  ],\n  \"empty\": [],\n  \"obj\": {},\n"
            "  \"map\": {\n    \"B\": \"1\",\n    \"a\": \"3\",\n    \"b\": \"2\"\n  },\n  \"t\": true,\n"
            "  \"n\": null\n}");
}

TEST(JsonWriter, DoublesReadBackExactly) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"}, {1.0, "1"}, {0.1, "0.1"}, {0.25, "0.25"}, {1e-7, "1e-7"}, {1e21, "1e+21"}, {123456.75, "123456.75"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(formatJsonDouble(v), text);
  // These values have no short decimal form: 0.1 + 0.2, for one, needs all 17 digits of
  // 0.30000000000000004. The comparison is exact, so losing a single digit fails it.
  for (double v : {1.0 / 3.0, 2.0 / 3.0, 0.999999999, 1e-300, 0.1 + 0.2}) {
    EXPECT_EQ(std::stod(formatJsonDouble(v)), v) << formatJsonDouble(v);
  }
}

}  // namespace
}  // namespace vessa
