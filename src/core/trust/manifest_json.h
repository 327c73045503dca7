#pragma once

#include <string_view>

#include "base/errors.h"
#include "base/json_read.h"

namespace vessa {

// Parses a JSON document without exceptions; the error tells where the text stopped being JSON.
Result<Json> parseJsonDocument(std::string_view text);

// An error unless `j` is a JSON object or null (null decodes to the zero value).
Error expectObject(const Json& j);

}  // namespace vessa
