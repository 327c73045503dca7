#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vessa::platform {

// What an attribute query tells about a path; no file is opened for it.
struct FileInfo {
  bool isDir = false;
  bool isRegular = false;
  std::int64_t size = 0;
  unsigned mode = 0;  // permission bits
};

// Attributes of `path` (links followed); an error when it does not exist or cannot be looked at.
Result<FileInfo> statPath(const std::string& path);

// Whether files carry execute bits of their own (POSIX), rather than being programs by their names (Windows,
// where `FileInfo::mode` has none).
bool filesHaveExecuteBits();

// Creates `path` and every missing parent with permission bits `mode`; an existing folder is no error.
Error makeDirAll(const std::string& path, unsigned mode);

// Removes one file (not a folder).
Error removeFile(const std::string& path);

// Moves `from` over `to` in one step, replacing an existing file.
Error renameReplace(const std::string& from, const std::string& to);

// Writes `content` to `path` so that a reader sees the old file or the whole new one, never a part: a
// temporary file beside it ("path.tmp"), flushed to stable storage, then renamed over `path`. Missing parent
// folders are created. On failure the temporary file is removed and `path` is untouched. A link at either
// name is replaced, never written through.
Error writeFileAtomic(const std::string& path, std::string_view content, unsigned perm = 0644);

// The current working folder, or an empty text when it cannot be determined.
std::string workingDirectory();

// The size of the buffers that files are read, written, copied and hashed through: large enough that the
// disk sees few large requests, small enough to keep one per worker thread.
inline constexpr std::size_t kIoBufferSize = 256 * 1024;

// No cap on what readWholeFile reads.
inline constexpr std::int64_t kNoSizeCap = -1;

// The whole content of a small file. `notFound` (when given) tells whether it failed for not existing. A
// file longer than `maxBytes` (when not kNoSizeCap) is refused with "file larger than N bytes" without
// being read past that: a state file swollen by a fault or a hostile hand costs neither memory nor time.
Result<std::string> readWholeFile(const std::string& path, bool* notFound = nullptr,
                                  std::int64_t maxBytes = kNoSizeCap);

// One entry of a folder listing.
struct DirEntry {
  std::string name;
  bool isDir = false;  // a real folder (links are not followed)
};

// The entries of `path` sorted by name in byte order, without "." and "..".
Result<std::vector<DirEntry>> readDirSorted(const std::string& path);

// Removes `path` and everything below it; an absent path is no error. Links are removed, not followed.
Error removeAll(const std::string& path);

// Copies the file `from` to `to` (replaced if present) with the same permission bits, flushed.
Error copyFileKeepingMode(const std::string& from, const std::string& to);

// Swaps the files (or folders) at `a` and `b` in one step, both of which must exist: each path holds one of
// the two at every instant. Where the platform cannot swap, the result is false and nothing changed.
Result<bool> exchangePaths(const std::string& a, const std::string& b);

// True when `path` itself is a symbolic link (or, on Windows, any reparse point such as a junction); false
// when it is something else or does not exist. The link is not followed.
bool isSymbolicLink(const std::string& path);

// Removes the link `path` itself (a file or folder link, or a junction), never anything it points to.
Error removeSymbolicLink(const std::string& path);

// Makes `path` and every folder between `base` and it real folders: a missing one is created, a link (or
// junction) on the way is removed and a real folder made in its place, so nothing below is written through
// it; what the link pointed to is never touched. `base` itself is taken as it is (it may be a link the
// player chose). `replaced` (when given) gets each link removed. `path` must lie below `base` or be it.
Error makeRealDirsBelow(const std::string& base, const std::string& path, unsigned mode,
                        std::vector<std::string>* replaced = nullptr);

// Flushes the data of every file below the folder `dir` to stable storage, in as few disk round trips as the
// platform allows (one file-system flush where there is one).
Error flushFilesBelow(const std::string& dir);

// Whether flushFilesBelow costs one call whatever the number of files (a whole file-system flush), so that it
// may be called again and again while a tree is written; where false, it flushes file by file.
bool canFlushWholeFileSystem();

// Flushes the data of every file written so far on the file systems holding `paths` to stable storage:
// one flush for many files, where flushing them one by one would cost a disk round trip each.
Error flushFileSystemsOf(const std::vector<std::string>& paths);

// Bytes that an unprivileged writer can still put on the file system holding `path`. A path that does not
// exist yet is measured at its nearest existing parent.
Result<std::int64_t> freeDiskSpace(const std::string& path);

// An open file, closed when the object goes away.
class File {
 public:
  enum class Mode {
    Read,             // read only
    WriteTruncate,    // write, created or emptied
    WriteAppend,      // write at the end, created if missing
    CreateExclusive,  // read and write, must not exist yet
  };

  File() = default;
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      (void)close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { (void)close(); }

  // Opens `path`; new files get permission bits `perm`. Opened for writing, a link at `path` is never
  // followed: it is removed and a new file made in its place, so a planted link cannot send the launcher's
  // writes to a file of its choosing.
  static Result<File> open(const std::string& path, Mode mode, unsigned perm = 0644);

  bool isOpen() const { return handle_ >= 0; }
  // Up to `n` bytes; 0 at the end of the file.
  Result<std::size_t> read(void* buf, std::size_t n);
  // Up to `n` bytes from `offset`, whatever the position of read(); 0 at or past the end of the file.
  Result<std::size_t> readAt(void* buf, std::size_t n, std::int64_t offset);
  // Writes all `n` bytes or fails.
  Error writeAll(const void* buf, std::size_t n);
  Error writeAll(std::string_view s) { return writeAll(s.data(), s.size()); }
  // Flushes the file's data to stable storage.
  Error sync();
  // Asks the system to start writing the `length` bytes from `offset` to the disk now, without waiting for
  // them: a later sync() then has less left to wait for. Where the system has no such request (Windows, whose
  // cache writes behind on its own) nothing is done.
  void startWriteBack(std::int64_t offset, std::int64_t length);
  Result<FileInfo> stat() const;
  // Appends everything `from` has left to read to this file, through the kernel where it can.
  Error copyFrom(File& from);
  Error close();
  // The platform handle (a file descriptor on POSIX).
  long long handle() const { return handle_; }

 private:
  long long handle_ = -1;
};

// Follows a file written from front to back and asks the system to write each further 8 MiB of it to the
// disk at once (File::startWriteBack), so that a later flush finds little left to write.
class WriteBehind {
 public:
  // `from`: where the writes begin in the file.
  explicit WriteBehind(std::int64_t from = 0) : end_(from), asked_(from) {}

  // `n` more bytes were written to `file`.
  void wrote(File& file, std::int64_t n) {
    end_ += n;
    if (end_ - asked_ < kStep) return;
    file.startWriteBack(asked_, end_ - asked_);
    asked_ = end_;
  }

 private:
  static constexpr std::int64_t kStep = 8LL * 1024 * 1024;
  std::int64_t end_;
  std::int64_t asked_;  // the system was asked to write what lies before
};

}  // namespace vessa::platform
