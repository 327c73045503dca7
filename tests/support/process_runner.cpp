// The Linux side of the test processes: fork and exec, with the exec's outcome reported back on a
// close-on-exec pipe, so a start returns only once the new image runs and a failed one is an error.
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace vessa::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Owns one descriptor, with -1 for none. Copying is deleted so that no two objects close the same
// number, which the system may have handed out again by then.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    read.fd = fds[0];
    write.fd = fds[1];
  }
};

// The test's environment with `extra` added or replacing, built before the fork: after it only
// async-signal-safe calls may run in the child of a threaded test.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  for (const auto& kv : extra) {
    // The name keeps its '=' so that only the exact variable is replaced: "PATH=/x" gives "PATH=",
    // which leaves "PATHEXT=y" alone.
    const std::string name = kv.substr(0, kv.find('=') + 1);
    std::erase_if(vars, [&](const std::string& v) { return v.compare(0, name.size(), name) == 0; });
    vars.push_back(kv);
  }
  return vars;
}

// The pointers borrow from `strings`, which must stay alive and unchanged until the exec; the
// closing null is how exec finds the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (const auto& s : strings) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

// Starts `argv` with the given descriptors as its standard streams (-1: /dev/null). Throws when the program
// could not be started.
pid_t spawn(const std::vector<std::string>& argv, const ProcessOptions& o, int outFd, int errFd) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  const std::vector<std::string> env = environmentWith(o.env);
  std::vector<char*> args = pointers(argv), envp = pointers(env);
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Pipe status;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    // Done before the exec, and the parent waits for the exec's outcome, so the group already
    // exists when a caller first signals -pid.
    if (o.ownProcessGroup) setpgid(0, 0);
    // A descriptor made by dup2 does not inherit close-on-exec, so the three streams survive the
    // exec while the originals opened with O_CLOEXEC vanish.
    dup2(devnull.fd, 0);
    dup2(outFd >= 0 ? outFd : devnull.fd, 1);
    dup2(errFd >= 0 ? errFd : devnull.fd, 2);
    // Clears close-on-exec in the child's own table only; the test's descriptor keeps its flag.
    if (o.inheritFd >= 0) fcntl(o.inheritFd, F_SETFD, 0);
    int err = 0;
    if (!o.workDir.empty() && chdir(o.workDir.c_str()) != 0) {
      err = errno;
    } else {
      if (o.searchPath) {
        // The lookup uses the PATH of the test itself, not one passed in `o.env`, which only the
        // new program sees.
        execvpe(args[0], args.data(), envp.data());
      } else {
        execve(args[0], args.data(), envp.data());
      }
      // An exec that works does not return, so getting here means it failed.
      err = errno;
    }
    (void)!write(status.write.fd, &err, sizeof err);
    // _exit, unlike exit, neither runs the test's exit handlers nor flushes its copied stdio
    // buffers a second time.
    _exit(127);
  }
  // The parent's own copy of the write end has to go first, or the read below would never see the
  // end of the pipe after a successful exec.
  status.write.reset();
  int err = 0;
  ssize_t n;
  while ((n = read(status.read.fd, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  // A whole int is the child's errno, while zero bytes mean the exec closed the pipe. For a
  // missing program ENOENT arrives, the child is reaped here and the caller gets the exception
  // instead of a pid.
  if (n == static_cast<ssize_t>(sizeof err)) {
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + argv[0] + (o.workDir.empty() ? "" : " in " + o.workDir) + ": " +
                             std::strerror(err));
  }
  return pid;
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

// A failed start comes back as a result with exit code -1 and the reason in `err`. An empty `argv`
// still throws, since invalid_argument is not a runtime_error.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Pipe out, err;
  ProcessResult r;
  pid_t pid;
  try {
    pid = spawn(argv, options, out.write.fd, err.write.fd);
  } catch (const std::runtime_error& e) {
    r.err = e.what();
    return r;
  }
  // While the test held these write ends, the pipes could not report their end and the loop below
  // would not finish.
  out.write.reset();
  err.write.reset();
  const bool deadline = options.timeout.count() > 0;
  const auto until = Clock::now() + options.timeout;
  // Both pipes are watched together: reading one to its end first could leave the program blocked
  // on the other once that is full.
  pollfd fds[2] = {{out.read.fd, POLLIN, 0}, {err.read.fd, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    int wait = -1;
    if (deadline) {
      // Worked out afresh each round, so steady output cannot push the deadline back. Fractions
      // are cut off: 0.6 ms left counts as 0 and ends the run.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        // Whatever it started may hold the pipes open: the group goes too when it has one.
        ::kill(options.ownProcessGroup ? -pid : pid, SIGKILL);
        r.timedOut = true;
        break;
      }
      wait = static_cast<int>(left);
    }
    int ready = poll(fds, 2, wait);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // A hang-up is read as well, because output may still be waiting in the pipe; only a read of
      // zero or less closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll skips negative descriptors, so the finished stream stays in its slot and the index
        // still tells output from error.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exitCode = r.timedOut ? -1 : exitCodeOf(status);
  return r;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::vector<std::string>& extraEnv) {
  ProcessOptions o;
  o.workDir = workDir;
  o.env = extraEnv;
  return runProcess(argv, o);
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
    : ownGroup_(options.ownProcessGroup) {
  // Stays at -1 without a log path, which spawn turns into /dev/null.
  Fd log;
  if (!options.logPath.empty()) {
    log.fd = ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log.fd < 0) throw std::runtime_error("cannot open " + options.logPath + ": " + std::strerror(errno));
  }
  if (options.pipeOutput) {
    Pipe out;
    pid_ = spawn(argv, options, out.write.fd, log.fd);
    // Takes the read end out of `out`, whose destructor closes just the write end; readLine can
    // then see the end of the output.
    outRead_ = out.read.release();
  } else {
    pid_ = spawn(argv, options, log.fd, log.fd);
  }
}

Process::~Process() {
  kill();
  if (outRead_ >= 0) ::close(outRead_);
}

bool Process::running() { return !waitExit(0ms).has_value(); }

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so its code is kept for later calls.
  if (exit_) return exit_;
  const auto until = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      exit_ = r == pid_ ? exitCodeOf(status) : -1;
      // Whatever it started (a browser's helpers, a game's children) goes with it.
      if (ownGroup_) ::kill(-pid_, SIGKILL);
      return exit_;
    }
    // Checked after waitpid, so a zero timeout still looks once, as running() needs.
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void Process::signal(int sig) {
  // Once reaped, the pid may belong to another process, so nothing is sent.
  if (!exit_) ::kill(pid_, sig);
}

void Process::kill() {
  if (exit_) return;
  ::kill(ownGroup_ ? -pid_ : pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = -1;
}

void Process::stop() {
  signal(SIGTERM);
  // A program that ends itself within the five seconds keeps its own code, such as 0; one that has
  // to be killed gets -1.
  if (!waitExit(5s)) kill();
}

std::optional<std::string> Process::readLine() {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      // With "two\r\n" pending, nl is 4 and the '\r' at 3 is dropped: "two" is returned and five
      // characters are erased.
      std::string line = pending_.substr(0, nl > 0 && pending_[nl - 1] == '\r' ? nl - 1 : nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = outRead_ < 0 ? 0 : read(outRead_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (pending_.empty()) return std::nullopt;
      // Hands out an unfinished last line and empties the buffer, so the next call reports the
      // end.
      return std::exchange(pending_, std::string());
    }
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool underWine() { return false; }

void copyExecutable(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace vessa::test
