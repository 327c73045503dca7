#pragma once

#include <cstdint>
#include <string>

namespace vessa {

// Unix time in milliseconds: whole seconds times 1000 plus the sub-second part in milliseconds.
std::int64_t unixMillisNow();

// The current local time as RFC 3339 with whole seconds and the zone offset ("Z" when the zone is UTC).
std::string rfc3339LocalNow();

}  // namespace vessa
