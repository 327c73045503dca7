/*
 * Implements file and folder operations on the Win32 API: free functions that work on paths, and
 * File, which wraps one open handle. Paths go through widenPath on the way into a system call, and
 * names coming back go through narrow. Errors mostly come from the thread's last error, which has
 * to be read before another call replaces it. Folder walks build on readDirSorted, which lists
 * links as non-folders so that recursion does not enter them. File::open settles how writers treat
 * links and stores the handle that the other methods use until close.
 */
#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {

// The handle is kept as a signed number so that -1, the value of INVALID_HANDLE_VALUE, can stand
// for nothing open; intptr_t preserves the sign.
HANDLE asHandle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
long long fromHandle(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

FileInfo infoFrom(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  FileInfo fi;
  fi.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.isRegular = !fi.isDir;
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
  // 4294967301.
  fi.size = (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  fi.mode = (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return fi;
}

}  // namespace

Result<FileInfo> statPath(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(widenPath(path).c_str(), GetFileExInfoStandard, &d)) return {{}, lastSystemError()};
  return {infoFrom(d), {}};
}

// Makes missing parents first by calling itself on the part before the last separator, stopping at
// the first level that exists. The mode argument has no effect here. An existing folder is
// success; an existing file gives ERROR_DIRECTORY.
Error makeDirAll(const std::string& path, unsigned) {
  if (path.empty()) return systemError(ERROR_PATH_NOT_FOUND);
  auto info = statPath(path);
  if (!info.err) return info.value.isDir ? Error() : systemError(ERROR_DIRECTORY);
  auto sep = path.find_last_of("\\/");
  // A separator at the start or right after a drive colon has no parent to create: C:\a\b recurses
  // once for C:\a, and C: alone is not passed on.
  if (sep != std::string::npos && sep > 0 && path[sep - 1] != ':') {
    if (Error err = makeDirAll(path.substr(0, sep), 0755)) return err;
  }
  if (!CreateDirectoryW(widenPath(path).c_str(), nullptr)) {
    DWORD e = GetLastError();
    // Another process may have made the folder since the check above, or the path ends in a
    // separator and the recursion just made it. Both are success if a folder is there now.
    if (e == ERROR_ALREADY_EXISTS && !statPath(path).err && statPath(path).value.isDir) return {};
    return systemError(static_cast<int>(e));
  }
  return {};
}

Error removeFile(const std::string& path) {
  if (!DeleteFileW(widenPath(path).c_str())) return lastSystemError();
  return {};
}

Error renameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widenPath(from).c_str(), widenPath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastSystemError();
  }
  return {};
}

std::string workingDirectory() {
  // Without a buffer the call returns the size including the final null, and then the length
  // without it: for C:\tmp, 7 and then 6. A second result of n or more means the directory changed
  // to a longer one in between.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  if (got == 0 || got >= n) return {};
  buf.resize(got);
  return narrow(buf);
}

// A negative maxBytes means no limit, and a file of exactly maxBytes is accepted. The size is
// tested before reading and again after each block, because the file can grow meanwhile.
Result<std::string> readWholeFile(const std::string& path, bool* notFound, std::int64_t maxBytes) {
  if (notFound) *notFound = false;
  auto f = File::open(path, File::Mode::Read);
  if (f.err) {
    DWORD e = GetLastError();
    if (notFound) *notFound = (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND);
    return {{}, f.err};
  }
  const Error tooLarge = Error::New("file larger than " + std::to_string(maxBytes) + " bytes");
  std::string out;
  if (auto info = f.value.stat(); !info.err && info.value.isRegular) {
    if (maxBytes >= 0 && info.value.size > maxBytes) return {{}, tooLarge};
    out.reserve(static_cast<std::size_t>(info.value.size));
  }
  char buf[65536];
  for (;;) {
    auto got = f.value.read(buf, sizeof buf);
    if (got.err) return {{}, got.err};
    if (got.value == 0) break;
    out.append(buf, got.value);
    if (maxBytes >= 0 && static_cast<std::int64_t>(out.size()) > maxBytes) return {{}, tooLarge};
  }
  return {std::move(out), {}};
}

Result<std::vector<DirEntry>> readDirSorted(const std::string& path) {
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW(widenPath(path + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return {{}, lastSystemError()};
  std::vector<DirEntry> out;
  do {
    std::string name = narrow(d.cFileName);
    if (name == "." || name == "..") continue;
    // A junction or folder link counts as a non-folder, which keeps flushFilesBelow from
    // descending into it and perhaps going round in circles.
    bool isDir =
        (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    out.push_back({std::move(name), isDir});
  } while (FindNextFileW(h, &d));
  // Read before FindClose can change it. Only ERROR_NO_MORE_FILES means the listing is complete;
  // after another error the partial list is dropped.
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return {{}, systemError(static_cast<int>(e))};
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

// Works depth first, since RemoveDirectoryW takes only an empty folder. The first failure ends the
// walk and leaves the rest in place.
Error removeAll(const std::string& path) {
  DWORD attrs = GetFileAttributesW(widenPath(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {};
  // A junction or folder link goes as itself: what it points to is never emptied.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return removeSymbolicLink(path);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return removeFile(path);
  auto entries = readDirSorted(path);
  if (entries.err) return entries.err;
  for (const auto& e : entries.value) {
    if (Error err = removeAll(path + "\\" + e.name)) return err;
  }
  if (!RemoveDirectoryW(widenPath(path).c_str())) return lastSystemError();
  return {};
}

Error copyFileKeepingMode(const std::string& from, const std::string& to) {
  if (!CopyFileW(widenPath(from).c_str(), widenPath(to).c_str(), FALSE)) return lastSystemError();
  return {};
}

// Best effort: a path that cannot be opened is skipped and flush results are dropped, so the
// result is always success.
Error flushFileSystemsOf(const std::vector<std::string>& paths) {
  // No whole-volume flush without administrator rights here: each file is flushed on its own.
  for (const auto& p : paths) {
    HANDLE h = CreateFileW(widenPath(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  return {};
}

Result<bool> exchangePaths(const std::string&, const std::string&) {
  // No atomic swap of two names here; the caller renames instead.
  return {false, {}};
}

bool isSymbolicLink(const std::string& path) {
  DWORD a = GetFileAttributesW(widenPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Error removeSymbolicLink(const std::string& path) {
  std::wstring w = widenPath(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lastSystemError();
  // A folder link or junction is removed as a folder; its target's content is not touched.
  BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
  if (!ok) return lastSystemError();
  return {};
}

bool filesHaveExecuteBits() { return false; }

// Accepts a path that does not exist yet by climbing to the nearest existing parent: C:\a\b, then
// C:\a, then C:\. Errors other than a missing path end the climb.
Result<std::int64_t> freeDiskSpace(const std::string& path) {
  std::string at = path;
  for (;;) {
    ULARGE_INTEGER avail{};
    // The first figure honours the caller's disk quota, which is what an install can use.
    if (GetDiskFreeSpaceExW(widenPath(at).c_str(), &avail, nullptr, nullptr)) {
      return {static_cast<std::int64_t>(avail.QuadPart), {}};
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return {0, lastSystemError()};
    std::size_t cut = at.find_last_of("/\\");
    if (cut == std::string::npos) return {0, lastSystemError()};
    std::string parent = at.substr(0, cut);
    if (!parent.empty() && parent.back() == ':') parent += '\\';  // a drive's root keeps its separator
    if (parent.empty() || parent == at) return {0, lastSystemError()};
    at = std::move(parent);
  }
}

bool canFlushWholeFileSystem() { return false; }

Error flushFilesBelow(const std::string& dir) {
  // No volume flush without administrator rights: every file is flushed through a handle of its own.
  auto entries = readDirSorted(dir);
  if (entries.err) return entries.err;
  for (const auto& e : entries.value) {
    std::string path = dir + "\\" + e.name;
    if (e.isDir) {
      if (Error err = flushFilesBelow(path)) return err;
      continue;
    }
    HANDLE h =
        CreateFileW(widenPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Unlike in flushFileSystemsOf, a file that cannot be opened ends the walk with an error.
    if (h == INVALID_HANDLE_VALUE) return lastSystemError();
    BOOL ok = FlushFileBuffers(h);
    Error err = ok ? Error() : lastSystemError();
    CloseHandle(h);
    if (err) return err;
  }
  return {};
}

Result<File> File::open(const std::string& path, Mode mode, unsigned) {
  DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read:
      break;
    case Mode::WriteTruncate:
      access = GENERIC_WRITE, disposition = CREATE_ALWAYS;
      break;
    case Mode::WriteAppend:
      // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the current
      // end of the file, even after another process has appended.
      access = FILE_APPEND_DATA, disposition = OPEN_ALWAYS;
      break;
    case Mode::CreateExclusive:
      // CREATE_NEW fails when the name is taken, even by a link, so the link removal below leaves
      // this mode out.
      access = GENERIC_READ | GENERIC_WRITE, disposition = CREATE_NEW;
      break;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (mode != Mode::Read) {
    // A writer never goes through a link or junction at the name: the link itself is removed and a new
    // file made in its place; the handle is opened on the name itself and checked, so a link planted
    // meanwhile is refused rather than followed.
    if (mode != Mode::CreateExclusive && isSymbolicLink(path)) {
      if (Error err = removeSymbolicLink(path)) return {{}, err};
    }
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h = CreateFileW(widenPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, lastSystemError()};
  if (mode != Mode::Read) {
    BY_HANDLE_FILE_INFORMATION d{};
    if (GetFileInformationByHandle(h, &d) && (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      CloseHandle(h);
      return {{}, Error::New("a link is in the way of " + path)};
    }
  }
  File f;
  f.handle_ = fromHandle(h);
  return {std::move(f), {}};
}

// A count of 0 without an error means end of file; readWholeFile and copyFrom stop on it.
Result<std::size_t> File::read(void* buf, std::size_t n) {
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buf, static_cast<DWORD>(n), &got, nullptr)) return {0, lastSystemError()};
  return {got, {}};
}

Result<std::size_t> File::readAt(void* buf, std::size_t n, std::int64_t offset) {
  // A handle opened without FILE_FLAG_OVERLAPPED reads synchronously from the offset the OVERLAPPED names.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(asHandle(handle_), buf, static_cast<DWORD>(n), &got, &at)) {
    // With an OVERLAPPED, reading at or past the end is reported as an error, which becomes the
    // same zero count that read gives.
    if (GetLastError() == ERROR_HANDLE_EOF) return {0, {}};
    return {0, lastSystemError()};
  }
  return {got, {}};
}

void File::startWriteBack(std::int64_t, std::int64_t) {}

Error File::writeAll(const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  // WriteFile may take fewer bytes than offered, so the rest is offered again. After a failure,
  // bytes already written stay in the file.
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(asHandle(handle_), p, static_cast<DWORD>(n), &put, nullptr)) return lastSystemError();
    p += put;
    n -= put;
  }
  return {};
}

Error File::sync() {
  if (!FlushFileBuffers(asHandle(handle_))) return lastSystemError();
  return {};
}

Result<FileInfo> File::stat() const {
  BY_HANDLE_FILE_INFORMATION d{};
  if (!GetFileInformationByHandle(asHandle(handle_), &d)) return {{}, lastSystemError()};
  FileInfo fi;
  fi.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.isRegular = !fi.isDir;
  fi.size = (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  fi.mode = 0666;
  return {fi, {}};
}

Error File::copyFrom(File& from) {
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
  HANDLE h = asHandle(handle_);
  // Cleared before CloseHandle, so a second close does nothing even when this one fails.
  handle_ = -1;
  if (!CloseHandle(h)) return lastSystemError();
  return {};
}

}  // namespace vessa::platform
