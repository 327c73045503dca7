#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// `s` without white space at either end.
std::string trimSpace(std::string_view s);
// ASCII letters lower-cased; other bytes unchanged.
std::string toLowerAscii(std::string_view s);
// The items with `sep` between them.
std::string joinStrings(const std::vector<std::string>& items, std::string_view sep);
bool startsWith(std::string_view s, std::string_view prefix);
// A foreign library's message made into one of our error texts: the first letter lower-cased unless the
// word is an acronym ("Permission denied" -> "permission denied", "SSL certificate problem" unchanged).
std::string lowerFirstLetter(std::string s);

}  // namespace vessa
