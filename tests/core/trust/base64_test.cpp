/*
 * Checks base64Encode and base64Decode on round trips, on line breaks within the text and on
 * malformed input, where the error must name the right byte.
 */
#include "core/trust/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vessa {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 6 cover each remainder of a division by three, and so no padding, one "=" and
  // two.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64Decode(base64Encode(s)).value, s);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, SkipsLineBreaksAndRejectsEverythingElse) {
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n").value, "foobar");
  EXPECT_EQ(base64Decode("Zm\n8=\r\n").value, "fo");
  struct Case {
    std::string text;
    std::string err;
  };
  // Text that ends too early reports its own length, as "Zm9" does with 3; "Zm8=Zm8=" fails at 4,
  // the first byte after the padding.
  const Case bad[] = {
      {" Zm9v", "illegal base64 data at input byte 0"}, {"Zm9v ", "illegal base64 data at input byte 4"},
      {"Zm9", "illegal base64 data at input byte 3"},   {"Zm8", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},  {"Zm8=Zm8=", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},  {"Zm=v", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : bad) {
    auto r = base64Decode(c.text);
    EXPECT_EQ(r.err.text(), c.err) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace vessa
