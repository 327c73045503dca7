/*
 * Checks that an ordinary leading capital is lowered while a leading abbreviation such as "SSL" or
 * "I/O" is kept.
 */
#include "base/text_util.h"

#include <gtest/gtest.h>

#include <utility>

namespace vessa {
namespace {

TEST(Text, ForeignMessagesBecomeLowerCasePhrases) {
  // The empty and the one-letter text have no second character by which to tell a word from an
  // abbreviation.
  const std::pair<const char*, const char*> cases[] = {{"Permission denied", "permission denied"},
                                                       {"SSL certificate problem", "SSL certificate problem"},
                                                       {"CRC error", "CRC error"},
                                                       {"I/O error", "I/O error"},
                                                       {"", ""},
                                                       {"x", "x"}};
  for (auto [in, out] : cases) EXPECT_EQ(lowerFirstLetter(in), out) << in;
}

}  // namespace
}  // namespace vessa
