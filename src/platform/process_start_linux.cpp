#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_start.h"
#include "platform/system_error.h"

extern char** environ;

namespace vessa::platform {

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  // Everything the children need is prepared before fork: after it only async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The grandchild reports a failed chdir or exec through this pipe; a closed pipe means it runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return lastSystemError();
  pid_t child = ::fork();
  if (child < 0) {
    Error err = lastSystemError();
    ::close(report[0]);
    ::close(report[1]);
    return err;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
      err = errno;
    } else {
      ::execve(program.c_str(), argv.data(), environ);
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) return systemError(childErr);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error::New("fork failed");
  return {};
}

}  // namespace vessa::platform
