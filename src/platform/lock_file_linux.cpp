#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/lock_file.h"
#include "platform/system_error.h"

namespace vessa::platform {

namespace {

int fdOf(long long h) { return static_cast<int>(h); }

bool writeAllFd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void LockFile::closeHandle() {
  if (handle_ >= 0) ::close(fdOf(handle_));  // closing also drops the lock
  handle_ = -1;
}

LockFile::Created LockFile::create(const std::string& path, std::string_view content, LockFile& out, Error& err) {
  // Write and lock a private file first, then give it the lock's name with link(), which fails when the
  // name exists. So nobody ever sees the lock file empty, or unlocked while its creator lives.
  std::random_device rd;
  std::string temp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = lastSystemError();
    return Created::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = lastSystemError();
    ::close(fd);
    ::unlink(temp.c_str());
    return Created::Failed;
  }
  // The payload is informational: a failed write or flush leaves a lock that still holds.
  (void)writeAllFd(fd, content);
  (void)::fsync(fd);
  int linked = ::link(temp.c_str(), path.c_str());
  int linkErr = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    ::close(fd);
    if (linkErr == EEXIST) return Created::AlreadyExists;
    err = systemError(linkErr);
    return Created::Failed;
  }
  out.closeHandle();
  out.handle_ = fd;
  return Created::Yes;
}

Error LockFile::openExisting(const std::string& path, LockFile& out, bool& heldElsewhere) {
  heldElsewhere = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return lastSystemError();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Error e = S_ISDIR(st.st_mode) ? systemError(EISDIR) : systemError(EINVAL);
    ::close(fd);
    return e;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    heldElsewhere = (errno == EWOULDBLOCK);
    Error e = heldElsewhere ? Error() : lastSystemError();
    ::close(fd);
    return e;
  }
  out.closeHandle();
  out.handle_ = fd;
  return {};
}

Result<std::string> LockFile::readAll() const {
  std::string content;
  char buf[512];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fdOf(handle_), buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, lastSystemError()};
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    off += n;
    if (content.size() > 64 * 1024) break;  // a lock payload is tiny; never read an unbounded file
  }
  return {content, {}};
}

bool LockFile::stillAt(const std::string& path) const {
  struct stat mine {
  }, there{};
  if (handle_ < 0 || ::fstat(fdOf(handle_), &mine) != 0 || ::lstat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

void LockFile::release(const std::string& path) {
  // Remove the name while still holding the lock, so no other process can lock this file in between.
  if (stillAt(path)) ::unlink(path.c_str());
  closeHandle();
}

}  // namespace vessa::platform
