#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// What a kill by image name printed, and whether it failed.
struct CommandOutput {
  std::string output;  // standard output and standard error in the order produced, trimmed
  Error err;
};

// Identifiers of every running process whose executable file name is one of `imageNames`, in the order
// the system lists them. Names are trimmed and compared lower-cased; blank names are dropped, and a list
// with no usable name returns nothing without looking at the system.
Result<std::vector<std::uint32_t>> findPIDsByImageNames(const std::vector<std::string>& imageNames);

// Identifiers of every running process whose executable file is `path` (compared after resolving links).
Result<std::vector<std::uint32_t>> findPIDsByExecutablePath(const std::string& path);

// Identifiers of every running process whose executable file lies inside the folder `dir` (at any depth,
// links resolved on both sides) and whose file name is one of `imageNames` (compared as
// findPIDsByImageNames does), in the order the system lists them. A process whose executable cannot be
// looked at (another user's) is never one of them, nor is a program of that name anywhere else.
Result<std::vector<std::uint32_t>> findPIDsInFolder(const std::string& dir, const std::vector<std::string>& imageNames);

// Asks each process in `pids` to end the way the system asks a program to close, without waiting: on Linux
// SIGTERM, on Windows WM_CLOSE to each of its top-level windows (a program without windows is not asked).
// A process that has already ended is no error.
Error askPIDsToClose(const std::vector<std::uint32_t>& pids);

// Ends each process in `pids`, together with all of its descendants, at once and without asking it (the
// forced whole-tree kill). The output has one line per ended process, shaped like killByImageName's; an empty
// list ends nothing and is no error.
CommandOutput killPIDTrees(const std::vector<std::uint32_t>& pids);

// Whether `pid` names a process that exists and has not ended.
bool isPIDRunning(std::uint32_t pid);

// Ends the one process `pid` at once, without asking it; a process that has already ended is no error.
// Only for a process the caller started and still holds (so that its identifier cannot have been reused).
Error terminatePID(std::uint32_t pid);

// Ends every process whose executable is `imageName`, together with all of its descendants, at once and
// without asking it (the forced, whole-tree kill). The output has one line per ended process, shaped
// like the system task-kill tool's report; when none runs, the output says so and the result is an error.
CommandOutput killByImageName(const std::string& imageName);

// Runs `program` (looked up on the search path) with `args` as separate arguments — never through a
// shell — with no standard input, and waits for it. Standard output and error go into one buffer.
CommandOutput runCmd(const std::string& program, const std::vector<std::string>& args);

}  // namespace vessa::platform
