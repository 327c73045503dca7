#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// The full path of the running program's file.
Result<std::string> executablePath();

// The program's arguments after its own name, as UTF-8. On Windows they are read from the wide command
// line, since `argv` there holds the ANSI code page's rendering and loses characters outside it.
std::vector<std::string> programArguments(int argc, char** argv);

// The identifier of the running process.
std::uint32_t currentPid();

}  // namespace vessa::platform
