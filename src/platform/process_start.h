#pragma once

#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// Starts `program` (a full path) with `args` in `workDir`, with the caller's environment and the
// standard streams on the null device, and does not wait for it: the new process is not the caller's
// child for long, so it never lingers as a zombie. An error when the program could not be started.
Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

}  // namespace vessa::platform
