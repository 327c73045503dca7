/*
 * Turns the argument list into UpdaterArgs in one pass, stopping at the first bad argument; a
 * repeated option keeps its last value.
 */
#include "updater_args.h"

namespace vessa {

Result<UpdaterArgs> parseUpdaterArgs(const std::vector<std::string>& argv) {
  UpdaterArgs a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Without a following value the option falls through to "unknown argument".
    if ((arg == "--from" || arg == "--to") && i + 1 < argv.size()) {
      (arg == "--from" ? a.from : a.to) = argv[++i];
    } else if (arg == "--restart") {
      a.restart = true;
    } else if (arg == "--wait-start" && i + 1 < argv.size()) {
      const std::string& n = argv[++i];
      // Six digits at most keeps std::stoi within range, and the digit check runs before it; "000"
      // is refused as zero.
      if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) == 0) {
        return {{}, Error::New("--wait-start needs a whole number of seconds above 0: " + n)};
      }
      a.waitStart = std::chrono::seconds(std::stoi(n));
    } else {
      return {{}, Error::New("unknown argument: " + arg)};
    }
  }
  if (a.from.empty() || a.to.empty()) {
    return {{}, Error::New("usage: updater.exe --from NEW --to CURRENT [--restart] [--wait-start SECONDS]")};
  }
  return {a, {}};
}

}  // namespace vessa
