#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace vessa::test {

// A child process that runs beside the test and is ended (SIGTERM, then SIGKILL) when the object goes.
// Its standard output and error go to `logPath` (or /dev/null when empty).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while the child has not exited.
  bool running();
  // Ends the child now and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port; false after `timeoutMs`.
bool waitForPort(int port, int timeoutMs);

}  // namespace vessa::test
