#pragma once

#include <cstdint>
#include <string>

#include "core/errors.h"

namespace vessa::platform {

// The full path of the running program's file.
Result<std::string> executablePath();

// The identifier of the running process.
std::uint32_t currentPid();

}  // namespace vessa::platform
