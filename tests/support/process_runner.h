#pragma once

// The one place the tests start processes: a program run to its end with its output captured, or one left
// running beside the test and ended with it. Linux and Windows share this header.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vessa::test {

struct ProcessOptions {
  std::string workDir;           // "" keeps the test's own
  std::vector<std::string> env;  // "NAME=value", added to the test's environment or replacing a value there
  // Run to exit: killed (with its process group on Linux) once this has passed; zero waits for ever.
  std::chrono::milliseconds timeout{0};
  // In the background: standard output and error appended to this file ("" discards them).
  std::string logPath;
  // In the background: standard output on a pipe read with Process::readLine (standard error still to
  // logPath).
  bool pipeOutput = false;
  // argv[0] may be a bare program name looked up on PATH.
  bool searchPath = false;
  // Linux: the child leads a process group of its own, and what it started goes with it when it ends.
  bool ownProcessGroup = false;
  // Linux: one more descriptor the child keeps open (for programs that report on a descriptor they are given).
  int inheritFd = -1;
};

struct ProcessResult {
  int exitCode = -1;      // -1 when it did not exit normally (a signal, or killed at the deadline)
  std::string out;        // standard output
  std::string err;        // standard error, or why it could not be started
  bool timedOut = false;  // killed at the deadline
};

// Runs `argv` (argv[0] a path) with standard input empty and waits for it.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir = "",
                         const std::vector<std::string>& extraEnv = {});

// A program running beside the test, ended (and reaped) when the object goes if it still runs. The
// constructor returns once the program's own image runs (so process listings show it) and throws when it
// could not be started.
class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  bool running();
  // The exit code once it has ended within `timeout` (-1 for a signal or a forced end), nothing while it
  // still runs.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // Ends it at once (SIGKILL, TerminateProcess) and reaps it.
  void kill();
  // Asks it to end (SIGTERM; on Windows there is no asking), ends it after a grace time, and reaps it.
  void stop();
#ifndef _WIN32
  // Sends `sig` while it runs.
  void signal(int sig);
#endif
  // The next line of standard output without its newline (with pipeOutput), nothing at its end.
  std::optional<std::string> readLine();

 private:
  int pid_ = -1;
  std::optional<int> exit_;
  bool ownGroup_ = false;
  std::string pending_;
#ifdef _WIN32
  void* process_ = nullptr;
  void* outRead_ = nullptr;
#else
  int outRead_ = -1;
#endif
};

// True when the tests run as Windows programs under wine, which lacks a few Windows behaviours; a test that
// cannot check something there says so.
bool underWine();

// Copies a file keeping its permission bits.
void copyExecutable(const std::string& from, const std::string& to);

}  // namespace vessa::test
