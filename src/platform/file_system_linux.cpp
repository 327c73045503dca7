/*
 * Implements the file-system primitives with Linux system calls and reports failures as errors
 * built from errno. Whether a link is followed matters throughout: stat looks through it, while
 * lstat and O_NOFOLLOW deal with the link itself, which removal and writing depend on. A File owns
 * one descriptor, with -1 meaning closed, and its read and write loops start again after a signal.
 * Copying builds on File, and recursive removal on the sorted listing. An errno value has to be
 * taken before a later call can overwrite it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <set>

#include "platform/file_system.h"
#include "platform/system_error.h"

namespace vessa::platform {

namespace {

FileInfo infoFrom(const struct stat& st) {
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.size = static_cast<std::int64_t>(st.st_size);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100755 becomes
  // 0755.
  fi.mode = st.st_mode & 07777;
  return fi;
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, lastSystemError()};
  return {infoFrom(st), {}};
}

// Works by recursion towards the root. For "/a/b/c" with only "/a" present, the calls go down to
// "/a", which returns at once, and then "b" and "c" are made on the way back. The umask still
// narrows `mode`.
Error makeDirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return systemError(ENOENT);
  struct stat st {};
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Error() : systemError(ENOTDIR);
  // Create the parent first, then this folder.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  auto slash = parent.find_last_of('/');
  // Stops at a name directly under the root or at a relative name without a slash, as neither has
  // a parent to create.
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirAll(parent.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Kept because the stat below may overwrite errno, and the mkdir failure is the one to report.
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

Result<std::string> readWholeFile(const std::string& path, bool* notFound, std::int64_t maxBytes) {
  // Cleared first, so that only a failed open with ENOENT leaves it true.
  if (notFound) *notFound = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (notFound) *notFound = (errno == ENOENT);
    return {{}, lastSystemError()};
  }
  auto tooLarge = [&] {
    ::close(fd);
    return Result<std::string>{{}, Error::New("file larger than " + std::to_string(maxBytes) + " bytes")};
  };
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file of exactly `maxBytes` passes; with a cap of 10, size 10 is read and size 11 is
    // refused.
    if (maxBytes >= 0 && st.st_size > maxBytes) return tooLarge();
    // Only saves reallocations: the loop reads until the end of the file, whatever size was
    // reported.
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which could replace errno.
      Error err = lastSystemError();
      ::close(fd);
      return {{}, err};
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // A file that grows while read, or a device without a size, is bounded as well.
    if (maxBytes >= 0 && static_cast<std::int64_t>(out.size()) > maxBytes) return tooLarge();
  }
  ::close(fd);
  return {std::move(out), {}};
}

Result<std::vector<DirEntry>> readDirSorted(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return {{}, lastSystemError()};
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // therefore zeroed before each call, here and at the end of the loop body.
  errno = 0;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report the type. lstat keeps a link to a folder from counting as a
    // folder, and an entry that cannot be examined is listed as not being one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), isDir});
    errno = 0;
  }
  if (errno != 0) return {{}, lastSystemError()};
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

Error removeAll(const std::string& path) {
  struct stat st {};
  // lstat makes a link to a folder take the unlink branch below, so the tree it points to is not
  // entered.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Error() : lastSystemError();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return lastSystemError();
    return {};
  }
  // The listing is complete and its directory stream closed before anything is removed, so deep
  // trees do not hold one descriptor per level.
  auto entries = readDirSorted(path);
  if (entries.err) return entries.err;
  for (const auto& e : entries.value) {
    if (Error err = removeAll(path + "/" + e.name)) return err;
  }
  // The folder must be empty by now. ENOENT is accepted because another process may have removed
  // it first, which is the wanted outcome.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return lastSystemError();
  return {};
}

Error copyFileKeepingMode(const std::string& from, const std::string& to) {
  auto in = File::open(from, File::Mode::Read);
  if (in.err) return in.err;
  auto info = in.value.stat();
  if (info.err) return info.err;
  auto out = File::open(to, File::Mode::WriteTruncate, info.value.mode & 0777);
  if (out.err) return out.err;
  Error err = out.value.copyFrom(in.value);
  if (!err) err = out.value.sync();
  // The mode given to open is narrowed by the umask and ignored for a file that already exists, so
  // the bits are set again on the descriptor.
  if (!err && ::fchmod(static_cast<int>(out.value.handle()), info.value.mode & 0777) != 0) err = lastSystemError();
  // Closed on failure too; an earlier error takes precedence over one from close.
  Error closed = out.value.close();
  return err ? err : closed;
}

Error flushFileSystemsOf(const std::vector<std::string>& paths) {
  // Holds the devices already flushed: three paths on two file systems cost two syncfs calls.
  std::set<dev_t> done;
  for (const auto& p : paths) {
    struct stat st {};
    // A path that cannot be examined is skipped and is no error.
    if (::stat(p.c_str(), &st) != 0) continue;
    if (!done.insert(st.st_dev).second) continue;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastSystemError();
    int rc = ::syncfs(fd);
    Error err = rc != 0 ? lastSystemError() : Error();
    ::close(fd);
    if (err) return err;
  }
  return {};
}

Result<bool> exchangePaths(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {true, {}};
  // File systems without the swap say so; anything else (a missing path, say) is the caller's to know.
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return {false, {}};
  return {false, lastSystemError()};
}

bool isSymbolicLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Error removeSymbolicLink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastSystemError();
  return {};
}

// Flushes the whole file system holding `dir`, including data written outside that folder.
Error flushFilesBelow(const std::string& dir) { return flushFileSystemsOf({dir}); }

bool canFlushWholeFileSystem() { return true; }

bool filesHaveExecuteBits() { return true; }

// Climbs until a path exists. With only "/srv" present, "/srv/new/data" is tried, then "/srv/new",
// then "/srv". A relative "new/data" ends at "." and an absolute path at "/", where a further
// ENOENT is returned. Errors other than ENOENT end the search at once.
Result<std::int64_t> freeDiskSpace(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  for (;;) {
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) == 0) {
      // f_bavail leaves out the blocks kept for the superuser, which the launcher cannot count on.
      return {static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize), {}};
    }
    if (errno != ENOENT) return {0, lastSystemError()};
    std::size_t cut = at.find_last_of('/');
    if (cut == std::string::npos) {
      if (at == ".") return {0, lastSystemError()};
      at = ".";
    } else if (cut == 0) {
      if (at == "/") return {0, lastSystemError()};
      at = "/";
    } else {
      at.resize(cut);
    }
  }
}

Result<File> File::open(const std::string& path, Mode mode, unsigned perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY;
      break;
    case Mode::WriteTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::WriteAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Mode::CreateExclusive:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  // A writer never follows a link at the name: it would let whoever planted it choose the file written.
  if (mode != Mode::Read) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  // With O_NOFOLLOW, a link as the last part of the path gives ELOOP. CreateExclusive is left out
  // because it must fail on an existing name, links included.
  if (fd < 0 && errno == ELOOP && mode != Mode::Read && mode != Mode::CreateExclusive) {
    // The link itself goes and a new file takes its name; should another link appear meanwhile, O_EXCL
    // refuses it.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {{}, lastSystemError()};
    // O_TRUNC is not needed, since O_EXCL guarantees a new and empty file.
    fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL, static_cast<mode_t>(perm));
  }
  if (fd < 0) return {{}, lastSystemError()};
  File f;
  f.handle_ = fd;
  return {std::move(f), {}};
}

// May return fewer bytes than asked before the end of the file, so callers read on until they get
// 0.
Result<std::size_t> File::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

Result<std::size_t> File::readAt(void* buf, std::size_t n, std::int64_t offset) {
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, lastSystemError()};
  }
}

void File::startWriteBack(std::int64_t offset, std::int64_t length) {
  // Only a hint: a refusal changes nothing but the time a later sync() takes.
  (void)::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

Error File::writeAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(static_cast<int>(handle_), p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return lastSystemError();
    }
    // write may take only a part: if 6 of 10 bytes go out, p moves on by 6 and the next call
    // offers the remaining 4.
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

Error File::copyFrom(File& from) {
  int in = static_cast<int>(from.handle_), out = static_cast<int>(handle_);
  // copy_file_range keeps the bytes in the kernel (and may share blocks); fall back to plain copies.
  for (;;) {
    // The null offsets make the kernel use and advance both files' own positions, so the plain
    // copy below continues where this loop stopped. Each call asks for at most 1 GiB.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // These codes mean that the kernel cannot copy between this pair of files, so the buffer takes
    // over; other errors are final.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return lastSystemError();
  }
  std::unique_ptr<char[]> buf(new char[kIoBufferSize]);
  for (;;) {
    auto got = from.read(buf.get(), kIoBufferSize);
    if (got.err) return got.err;
    if (got.value == 0) return {};
    if (Error err = writeAll(buf.get(), got.value)) return err;
  }
}

Error File::close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  // Cleared before the call, so a second close or the destructor cannot close a descriptor number
  // that has since been given to another file. A failed close is not repeated either, because
  // Linux releases the number anyway.
  handle_ = -1;
  if (::close(fd) != 0) return lastSystemError();
  return {};
}

}  // namespace vessa::platform
