#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

// Standard Base64 (RFC 4648 alphabet, "=" padding to a multiple of 4).
std::string base64Encode(std::string_view bytes);

// Decodes standard padded Base64. Carriage returns and line feeds are skipped wherever they stand, so a
// wrapped or newline-terminated text decodes; any other character outside the alphabet, a missing or
// misplaced "=", or data after the padding is "illegal base64 data at input byte N".
Result<std::string> base64Decode(std::string_view text);

}  // namespace vessa
