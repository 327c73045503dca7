#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/errors.h"
#include "core/net/timeouts.h"

namespace vessa {

// The updater's command line: --from NEW --to CURRENT [--restart] [--wait-start SECONDS].
struct UpdaterArgs {
  std::string from, to;
  bool restart = false;
  std::chrono::seconds waitStart = defaultTimeouts().UpdaterWaitForStart;
};

// Reads the arguments after the program name. An unknown argument, a --wait-start that is not a whole number
// of seconds from 1 to 999999, or a missing --from or --to is an error that says so.
[[nodiscard]] Result<UpdaterArgs> parseUpdaterArgs(const std::vector<std::string>& argv);

}  // namespace vessa
