#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system_error.h"
#include "shell/shell_timeouts.h"
#include "shell/transport/hand_over.h"

namespace vessa::gtk {

namespace {

using Clock = std::chrono::steady_clock;

// A hand-over larger than this is not a launcher's command line.
constexpr size_t kMaxMessage = 64 * 1024;

vessa::Error sysErr(const std::string& what) { return wrap(what, platform::lastSystemError()); }

// Owns a descriptor until released.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// True when `path` is a real folder (not a link) owned by us that no one else may enter.
vessa::Error checkPrivateDir(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sysErr("stat " + path);
  if (!S_ISDIR(st.st_mode)) return vessa::Error::New(path + " is not a folder");
  if (st.st_uid != ::geteuid()) return vessa::Error::New(path + " belongs to another user");
  if ((st.st_mode & 077) != 0) return vessa::Error::New(path + " may be entered by other users");
  return {};
}

vessa::Error fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return vessa::Error::New("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return {};
}

// Writes all of `data`, waiting up to `timeoutMs` for room.
vessa::Error writeAll(int fd, std::string_view data, int timeoutMs) {
  while (!data.empty()) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return vessa::Error::New("timed out writing to the running instance");
    if (r < 0) return sysErr("poll");
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysErr("send");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads until the peer closes its side, up to `limit` bytes, waiting at most until `deadline`.
Result<std::string> readAll(int fd, size_t limit, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {{}, vessa::Error::New("timed out reading from the other instance")};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return {{}, sysErr("poll")};
    if (r == 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, sysErr("recv")};
    if (n == 0) return {std::move(out), {}};
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return {{}, vessa::Error::New("message longer than " + std::to_string(limit) + " bytes")};
  }
}

// Sends the hand-over over a connected socket and waits for "ok".
vessa::Error handOver(int fd, const std::string& message, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (vessa::Error err = writeAll(fd, message, static_cast<int>(std::max<long long>(left, 1)))) return err;
  ::shutdown(fd, SHUT_WR);
  auto reply = readAll(fd, 4096, deadline);
  if (reply.err) return reply.err;
  std::string text = reply.value;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text == "ok") return {};
  if (text.empty()) return vessa::Error::New("the running instance closed the connection without an answer");
  return vessa::Error::New("the running instance refused the hand-over: " + text);
}

}  // namespace

Result<std::string> runtimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    if (!checkPrivateDir(xdg)) return {xdg, {}};
  }
  std::string dir = "/tmp/vessa-launcher-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {{}, sysErr("mkdir " + dir)};
  if (vessa::Error err = checkPrivateDir(dir)) return {{}, err};
  return {dir, {}};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claimOrHandOver(const std::string& dir, const std::string& key,
                                                                        const std::vector<std::string>& args,
                                                                        const std::string& workDir,
                                                                        std::chrono::milliseconds timeout) {
  const std::string lockPath = dir + "/" + key + ".lock";
  const std::string socketPath = dir + "/" + key + ".sock";
  sockaddr_un addr{};
  if (vessa::Error err = fillAddress(socketPath, addr)) return {nullptr, err};

  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return {nullptr, sysErr("open " + lockPath)};

  const auto deadline = Clock::now() + timeout;
  // The socket carries the shared hand-over text; the running instance reads it to the end of the stream.
  const std::string message = transport::encodeHandOver({args, workDir});
  vessa::Error lastErr;
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // First instance: any socket file left here belongs to a process that is gone.
      ::unlink(socketPath.c_str());
      Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (listener.fd < 0) return {nullptr, sysErr("socket")};
      if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return {nullptr, sysErr("bind " + socketPath)};
      }
      if (::listen(listener.fd, 8) != 0) return {nullptr, sysErr("listen " + socketPath)};
      return {std::unique_ptr<SingleInstance>(new SingleInstance(lock.release(), listener.release(), socketPath)), {}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return {nullptr, sysErr("lock " + lockPath)};

    // Another instance holds the lock. It may still be setting up its socket, or be dying: keep trying
    // both the socket and the lock until the deadline.
    Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.fd < 0) return {nullptr, sysErr("socket")};
    if (::connect(conn.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      lastErr = handOver(conn.fd, message, deadline);
      if (!lastErr) return {nullptr, {}};
    } else {
      lastErr = sysErr("connect " + socketPath);
    }
    if (Clock::now() >= deadline) {
      return {nullptr, wrap("another launcher is running but did not take the hand-over", lastErr)};
    }
    std::this_thread::sleep_for(shellTimeouts().HandOverRetry);
  }
}

SingleInstance::SingleInstance(int lockFd, int listenFd, std::string socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() { close(); }

void SingleInstance::serve(LaunchHandler onLaunch) {
  if (server_.joinable() || listenFd_ < 0) return;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  server_ = std::thread([this, onLaunch = std::move(onLaunch)] { serveLoop(onLaunch); });
}

void SingleInstance::close() {
  if (server_.joinable()) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &b, 1);
    server_.join();
  }
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  if (listenFd_ >= 0) {
    ::close(std::exchange(listenFd_, -1));
    // Removed while the lock is still held, so it can only be ours.
    ::unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) ::close(std::exchange(lockFd_, -1));
}

void SingleInstance::serveLoop(LaunchHandler onLaunch) {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd conn(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) continue;
    answer(conn.fd, onLaunch);
  }
}

void SingleInstance::answer(int fd, const LaunchHandler& onLaunch) {
  // How long the running instance gives a later start to send its message, and each answer to be taken.
  const auto peer = shellTimeouts().HandOverPeer;
  const int peerMs = static_cast<int>(peer.count());
  const auto deadline = Clock::now() + peer;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    (void)writeAll(fd, "error: the other process belongs to another user\n", peerMs);
    return;
  }
  auto text = readAll(fd, kMaxMessage, deadline);
  Result<transport::HandOver> handOver =
      text.err ? Result<transport::HandOver>{{}, text.err} : transport::decodeHandOver(text.value);
  if (handOver.err) {
    (void)writeAll(fd, "error: " + handOver.err.text() + "\n", peerMs);
    return;
  }
  // Answered before the handler runs: the later start only needs to know that it was heard.
  (void)writeAll(fd, "ok\n", peerMs);
  if (onLaunch) onLaunch(std::move(handOver.value.args), std::move(handOver.value.workDir));
}

}  // namespace vessa::gtk
