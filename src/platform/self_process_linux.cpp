/*
 * Answers from /proc/self/exe, argv and getpid where the running program lies, what it was given
 * and which process it is.
 */
#include <unistd.h>

#include <climits>

#include "platform/self_process.h"
#include "platform/system_error.h"

namespace vessa::platform {

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return {{}, lastSystemError()};
  return {std::string(buf, static_cast<std::size_t>(n)), {}};
}

std::vector<std::string> programArguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie past argv + argc and the range would run backwards.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::uint32_t currentPid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace vessa::platform
