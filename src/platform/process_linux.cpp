/*
 * Finds, signals and runs processes through /proc, kill and posix_spawnp. The find functions and
 * the tree kills start from snapshot, one pass over /proc that gives each process's parent, image
 * name and executable path, and then filter it. That picture ages at once, so a signal answered
 * with ESRCH counts as success. Ended but unreaped processes still appear in /proc, and isZombie
 * sorts them out after the cheaper tests. runCmd stands apart: it starts a child, drains its
 * output through a pipe and then waits for it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_set>

#include "base/text_util.h"
#include "platform/process.h"
#include "platform/system_error.h"

extern char** environ;

namespace vessa::platform {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

struct ProcEntry {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string image;  // lower-cased executable file name
  std::string exe;    // full executable path; empty when the link cannot be read (another user's process)
};

// Makes one read of at most 4096 bytes, which suits short /proc entries. Empty text stands for a
// failure as well as for an empty file.
std::string readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The executable's path from the /proc exe link, without the " (deleted)" the kernel adds once the file
// was replaced; empty when the link cannot be read (another user's process).
std::string exeLinkOf(const std::string& procDir) {
  char target[PATH_MAX];
  ssize_t n = ::readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// The executable's file name: from the exe link, or the kernel's process name when the link cannot be read.
std::string imageNameOf(const std::string& procDir, const std::string& exe) {
  std::string name;
  if (!exe.empty()) {
    auto slash = exe.find_last_of('/');
    name = slash == std::string::npos ? exe : exe.substr(slash + 1);
  } else {
    // The kernel keeps at most 15 characters in comm, so a longer name comes back cut when the exe
    // link cannot be read.
    name = readSmallFile(procDir + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  }
  return toLowerAscii(name);
}

std::uint32_t parentOf(const std::string& procDir) {
  // The name in /proc/PID/stat is in parentheses and may itself hold spaces or parentheses.
  std::string stat = readSmallFile(procDir + "/stat");
  // Searching from the right finds the parenthesis that closes the name: 42 (a) b) S 7 gives state
  // S and parent 7. Text that does not parse gives parent 0.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned ppid = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %u", &state, &ppid) != 2) return 0;
  return ppid;
}

// One walk over /proc: every live process with its parent and image name.
Result<std::vector<ProcEntry>> snapshot() {
  DirPtr dir(::opendir("/proc"));
  if (!dir) return {{}, lastSystemError()};
  std::vector<ProcEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Process folders have purely numeric names; self leaves end on a letter and is skipped. Zero
    // is refused too, since kill would take it as the caller's own process group.
    if (*end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
    std::string procDir = std::string("/proc/") + e->d_name;
    ProcEntry p;
    p.pid = static_cast<std::uint32_t>(pid);
    p.exe = exeLinkOf(procDir);
    p.image = imageNameOf(procDir, p.exe);
    p.ppid = parentOf(procDir);
    if (p.image.empty()) continue;  // ended while we looked
    out.push_back(std::move(p));
  }
  return {std::move(out), {}};
}

std::unordered_set<std::string> wantedSet(const std::vector<std::string>& names) {
  std::unordered_set<std::string> want;
  for (const auto& n : names) {
    std::string t = toLowerAscii(trimSpace(n));
    if (!t.empty()) want.insert(std::move(t));
  }
  return want;
}

bool isZombie(std::uint32_t pid) {
  std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  // The state letter is two places after the closing parenthesis: in 42 (tool) Z 1 they are at
  // index 10 and 8. An unreadable file gives false, so isPIDRunning first asks kill whether the
  // process exists.
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

}  // namespace

Result<std::vector<std::uint32_t>> findPIDsByImageNames(const std::vector<std::string>& imageNames) {
  auto want = wantedSet(imageNames);
  if (want.empty()) return {{}, {}};
  auto procs = snapshot();
  if (procs.err) return {{}, procs.err};
  std::vector<std::uint32_t> pids;
  for (const auto& p : procs.value) {
    if (want.count(p.image) && !isZombie(p.pid)) pids.push_back(p.pid);
  }
  return {std::move(pids), {}};
}

Result<std::vector<std::uint32_t>> findPIDsByExecutablePath(const std::string& path) {
  char resolved[PATH_MAX];
  // The exe links hold resolved paths, so path is resolved as well. If that fails, as for a file
  // deleted while its program still runs, the text is compared as given.
  std::string want = ::realpath(path.c_str(), resolved) ? resolved : path;
  auto procs = snapshot();
  if (procs.err) return {{}, procs.err};
  std::vector<std::uint32_t> pids;
  for (const auto& p : procs.value) {
    if (p.exe == want && !isZombie(p.pid)) pids.push_back(p.pid);
  }
  return {std::move(pids), {}};
}

bool isPIDRunning(std::uint32_t pid) {
  // kill reads 0 as the caller's process group and negative numbers as other groups or every
  // process; 4294967295 would become -1 in the cast.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 sends nothing and only checks. EPERM means the process exists but may not be
  // signalled by this user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  return !isZombie(pid);  // an ended process not yet reaped has still ended
}

Error terminatePID(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return Error::New("invalid process id");
  if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0 || errno == ESRCH) return {};
  return lastSystemError();
}

namespace {

// Stops and then kills every process of `procs` that `matches`, each after its descendants, deepest first,
// as the whole-tree kill reports them. Empty `order` when none matched.
CommandOutput killTrees(const std::vector<ProcEntry>& procs, const std::function<bool(const ProcEntry&)>& matches,
                        bool& none) {
  std::multimap<std::uint32_t, const ProcEntry*> children;
  for (const auto& p : procs) children.emplace(p.ppid, &p);

  std::vector<const ProcEntry*> order;
  std::unordered_set<std::uint32_t> seen;
  auto visit = [&](auto&& self, const ProcEntry* p) -> void {
    // Keeps a process from being listed twice when both it and an ancestor match, and ends the
    // recursion if reused identifiers form a loop in the snapshot.
    if (!seen.insert(p->pid).second) return;
    auto [b, e] = children.equal_range(p->pid);
    // Children are listed before their parent, whether or not they match themselves: 10 with child
    // 20 and grandchild 30 gives 30, 20, 10.
    for (auto it = b; it != e; ++it) self(self, it->second);
    order.push_back(p);
  };
  for (const auto& p : procs) {
    if (matches(p) && !isZombie(p.pid)) visit(visit, &p);
  }
  none = order.empty();
  // Stop the whole tree first so no member can start new children while the others are killed.
  for (const auto* p : order) ::kill(static_cast<pid_t>(p->pid), SIGSTOP);
  std::string report;
  Error failed;
  for (const auto* p : order) {
    if (!report.empty()) report += '\n';
    if (::kill(static_cast<pid_t>(p->pid), SIGKILL) == 0 || errno == ESRCH) {
      report += "SUCCESS: The process with PID " + std::to_string(p->pid) + " (child process of PID " +
                std::to_string(p->ppid) + ") has been terminated.";
    } else {
      Error why = lastSystemError();
      report += "ERROR: The process with PID " + std::to_string(p->pid) + " (child process of PID " +
                std::to_string(p->ppid) + ") could not be terminated.\nReason: " + why.text();
      // A failure does not stop the loop: the remaining processes are still killed, and the result
      // carries a single error.
      failed = Error::New("exit status 255");
    }
  }
  return {report, failed};
}

}  // namespace

CommandOutput killByImageName(const std::string& imageName) {
  std::string name = trimSpace(imageName);
  if (name.empty()) return {"", Error::New("empty image name")};
  auto procs = snapshot();
  if (procs.err) return {"", procs.err};
  std::string wanted = toLowerAscii(name);
  bool none = false;
  auto out = killTrees(
      procs.value, [&](const ProcEntry& p) { return p.image == wanted; }, none);
  if (none) return {"ERROR: The process \"" + name + "\" not found.", Error::New("exit status 128")};
  return out;
}

CommandOutput killPIDTrees(const std::vector<std::uint32_t>& pids) {
  if (pids.empty()) return {};
  auto procs = snapshot();
  if (procs.err) return {"", procs.err};
  std::unordered_set<std::uint32_t> want(pids.begin(), pids.end());
  bool none = false;
  // none is not looked at: when no given process is left, the output is empty and there is no
  // error, unlike in killByImageName.
  return killTrees(
      procs.value, [&](const ProcEntry& p) { return want.count(p.pid) > 0; }, none);
}

Result<std::vector<std::uint32_t>> findPIDsInFolder(const std::string& dir,
                                                    const std::vector<std::string>& imageNames) {
  auto want = wantedSet(imageNames);
  if (want.empty() || dir.empty()) return {{}, {}};
  char resolved[PATH_MAX];
  std::string folder = ::realpath(dir.c_str(), resolved) ? resolved : dir;
  // With the closing slash, /opt/app matches /opt/app/bin/tool but not /opt/app2/tool.
  if (folder.empty() || folder.back() != '/') folder += '/';
  auto procs = snapshot();
  if (procs.err) return {{}, procs.err};
  std::vector<std::uint32_t> pids;
  for (const auto& p : procs.value) {
    // The exe link names the program the kernel runs, links resolved; another user's cannot be read.
    if (p.exe.empty() || !p.exe.starts_with(folder) || !want.count(p.image) || isZombie(p.pid)) continue;
    pids.push_back(p.pid);
  }
  return {std::move(pids), {}};
}

Error askPIDsToClose(const std::vector<std::uint32_t>& pids) {
  Error first;
  for (std::uint32_t pid : pids) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) continue;
    // Only the first failure is kept, and the remaining processes are still asked.
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno != ESRCH && !first) first = lastSystemError();
  }
  return first;
}

CommandOutput runCmd(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  // O_CLOEXEC keeps the pipe out of other programs started at the same time, where a stray write
  // end would keep the read loop below from ending. The copies that dup2 makes at 1 and 2 do not
  // carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {"", lastSystemError()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

  // The pointers borrow from program and args, which outlive the spawn, and the list has to end in
  // a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    ::close(pipeFds[0]);
    return {"", wrap("exec: \"" + program + "\"", systemError(rc))};
  }
  std::string out;
  char buf[4096];
  // Output is drained before waiting, because a child that fills the pipe would block on writing
  // while this side waited for its exit. read returns 0 once each write end is closed, including
  // one held by a grandchild that still runs.
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out = trimSpace(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {out, {}};
  if (WIFEXITED(status)) return {out, Error::New("exit status " + std::to_string(WEXITSTATUS(status)))};
  return {out, Error::New("signal: " + std::string(strsignal(WTERMSIG(status))))};
}

}  // namespace vessa::platform
