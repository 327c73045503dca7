#pragma once

#include <map>
#include <string>

namespace vessa {

// The free-form key/value part of a structured log record ("meta" in the JSON lines).
using LogMeta = std::map<std::string, std::string>;

}  // namespace vessa
