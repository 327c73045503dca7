#pragma once

#include <string>
#include <vector>

namespace vessa::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs `argv` (argv[0] a path) in `workDir` with standard input from /dev/null and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir = "",
                         const std::vector<std::string>& extraEnv = {});

// Copies a file keeping its permission bits.
void copyExecutable(const std::string& from, const std::string& to);

}  // namespace vessa::test
