#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process_start.h"
#include "platform/system_error.h"

extern char** environ;

namespace vessa::platform {

namespace {

// Prepared before fork: after it the child makes only async-signal-safe calls.
struct ExecPlan {
  std::vector<char*> argv;
};

ExecPlan planExec(const std::string& program, const std::vector<std::string>& args) {
  ExecPlan plan;
  plan.argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  return plan;
}

// The child's side: a session of its own, null streams, no blocked signals, then exec. A failed chdir or
// exec is written to `report` (close-on-exec, so a successful exec closes it unwritten).
[[noreturn]] void execChild(const std::string& program, ExecPlan& plan, const std::string& workDir, int report) {
  ::setsid();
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
    ::execve(program.c_str(), plan.argv.data(), environ);
    err = errno;
  }
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class LinuxWatchedProcess : public WatchedProcess {
 public:
  LinuxWatchedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~LinuxWatchedProcess() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  LinuxWatchedProcess(const LinuxWatchedProcess&) = delete;
  LinuxWatchedProcess& operator=(const LinuxWatchedProcess&) = delete;

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::optional<int> waitForExit(std::chrono::milliseconds timeout) override {
    if (code_) return code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (reap()) return code_;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (pidfd_ >= 0) {
        // The descriptor turns readable when the process ends: no polling interval to tune.
        pollfd p{pidfd_, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()));
      } else {
        // Kernels before 5.3 have no process descriptors.
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
      }
    }
  }

 private:
  bool reap() {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid_) {
      code_ = exitCodeOf(status);
      return true;
    }
    if (r < 0) {
      // Reaped elsewhere (or never ours): its code is lost, but it has ended.
      code_ = -1;
      return true;
    }
    return false;
  }

  pid_t pid_;
  int pidfd_;
  std::optional<int> code_;
};

}  // namespace

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  ExecPlan plan = planExec(program, args);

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
    // The grandchild runs the program; the child ends at once so that nobody has to wait for it.
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    execChild(program, plan, workDir, report[1]);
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

Result<std::unique_ptr<WatchedProcess>> startWatched(const std::string& program, const std::vector<std::string>& args,
                                                     const std::string& workDir) {
  ExecPlan plan = planExec(program, args);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {nullptr, lastSystemError()};
  pid_t child = ::fork();
  if (child < 0) {
    Error err = lastSystemError();
    ::close(report[0]);
    ::close(report[1]);
    return {nullptr, err};
  }
  if (child == 0) {
    ::close(report[0]);
    execChild(program, plan, workDir, report[1]);
  }
  ::close(report[1]);
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {nullptr, systemError(childErr)};
  }
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  return {std::make_unique<LinuxWatchedProcess>(child, pidfd), {}};
}

}  // namespace vessa::platform
