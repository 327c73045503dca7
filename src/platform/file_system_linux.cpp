#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/system_error.h"

namespace vessa::platform {

namespace {

FileInfo infoFrom(const struct stat& st) {
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.size = static_cast<std::int64_t>(st.st_size);
  fi.mode = st.st_mode & 07777;
  return fi;
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, lastSystemError()};
  return {infoFrom(st), {}};
}

Error makeDirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return systemError(ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Error() : systemError(ENOTDIR);
  // Create the parent first, then this folder.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirAll(parent.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile.
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return systemError(e);
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastSystemError();
  return {};
}

Error renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastSystemError();
  return {};
}

std::string workingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

Result<File> File::open(const std::string& path, Mode mode, unsigned perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case Mode::WriteAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case Mode::CreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  if (fd < 0) return {{}, lastSystemError()};
  File f;
  f.handle_ = fd;
  return {std::move(f), {}};
}

Result<std::size_t> File::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

Error File::writeAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(static_cast<int>(handle_), p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return lastSystemError();
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

Error File::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return lastSystemError();
  return {};
}

Result<FileInfo> File::stat() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return {{}, lastSystemError()};
  return {infoFrom(st), {}};
}

Error File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return lastSystemError();
  return {};
}

}  // namespace vessa::platform
