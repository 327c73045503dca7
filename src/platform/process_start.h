#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// Starts `program` (a full path) with `args` in `workDir`, with the caller's environment and the
// standard streams on the null device, and does not wait for it: the new process is not the caller's
// child for long, so it never lingers as a zombie. An error when the program could not be started.
Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

// A process started by startWatched: the caller may wait for its end and learn its exit code. Dropping
// the handle leaves the process running.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // Waits up to `timeout` for the process to end; its exit code once it has ended (on POSIX a process
  // ended by a signal gives 128 + the signal number, as shells report it), nothing while it runs.
  virtual std::optional<int> waitForExit(std::chrono::milliseconds timeout) = 0;
};

// Starts `program` as startDetached does (own session, null streams, `workDir`, the caller's environment)
// but keeps a handle on it, so its end can be waited for. An error when the program could not be started.
Result<std::unique_ptr<WatchedProcess>> startWatched(const std::string& program, const std::vector<std::string>& args,
                                                     const std::string& workDir);

}  // namespace vessa::platform
