#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa {

// Length of the valid UTF-8 sequence starting at s[i] with its code point in `cp`, or 0 when the byte
// there does not start one. Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, char32_t& cp);

// The code point at s[i], advancing `i` past it; a byte that starts no valid sequence gives U+FFFD and
// advances by one, so every input is walked to its end.
char32_t nextRune(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool isValidUtf8(std::string_view s);

// A character as a single-quoted literal with an escape when it is not printable ('g', '\x00', '\u2028').
std::string quoteRune(char32_t c);

}  // namespace vessa
