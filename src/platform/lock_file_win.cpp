/*
 * Implements LockFile on one open Windows handle, with sharing modes in place of a separate lock
 * call. create makes the file exclusively and keeps a handle that denies deletion, while
 * openExisting takes one that permits it. readAll and stillAt work through the stored handle, and
 * release closes it before deleting the path. A handle_ of -1 means nothing is open.
 */
#include <windows.h>

#include "platform/lock_file.h"
#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {
HANDLE asHandle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
long long fromHandle(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }
}  // namespace

void LockFile::closeHandle() {
  if (handle_ >= 0) CloseHandle(asHandle(handle_));
  handle_ = -1;
}

LockFile::Created LockFile::create(const std::string& path, std::string_view content, LockFile& out, Error& err) {
  // Shared for reading and writing but not for deletion: while held, nobody can remove the file.
  HANDLE h = CreateFileW(widenPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return Created::AlreadyExists;
    err = systemError(static_cast<int>(e));
    return Created::Failed;
  }
  DWORD written = 0;
  (void)WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  (void)FlushFileBuffers(h);
  // out is replaced only once the new file exists, so after the earlier returns it keeps what it
  // held.
  out.closeHandle();
  out.handle_ = fromHandle(h);
  return Created::Yes;
}

Error LockFile::openExisting(const std::string& path, LockFile& out, bool& heldElsewhere) {
  // A holder's handle denies deletion, not reading: whether it lives is told by the recorded process.
  heldElsewhere = false;
  // The creator's handle has read and write access, so this open must share both or it fails with
  // a sharing violation.
  HANDLE h = CreateFileW(widenPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastSystemError();
  out.closeHandle();
  out.handle_ = fromHandle(h);
  return {};
}

Result<std::string> LockFile::readAll() const {
  std::string content;
  char buf[512];
  DWORD n = 0;
  // Reading continues at the handle's position, which create leaves behind the content it wrote,
  // so it is rewound first.
  SetFilePointer(asHandle(handle_), 0, nullptr, FILE_BEGIN);
  for (;;) {
    if (!ReadFile(asHandle(handle_), buf, sizeof buf, &n, nullptr)) return {{}, lastSystemError()};
    // The size is tested before appending: 65536 is not over the limit, so one more 512-byte block
    // can bring the result to 66048. A longer file comes back cut, without an error.
    if (n == 0 || content.size() > 64 * 1024) break;
    content.append(buf, n);
  }
  return {content, {}};
}

bool LockFile::stillAt(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION mine{}, there{};
  if (handle_ < 0 || !GetFileInformationByHandle(asHandle(handle_), &mine)) return false;
  // Querying identity needs no access rights. Volume serial number and file index together tell a
  // replaced file from the original, even when the content is equal.
  HANDLE h = CreateFileW(widenPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool same = GetFileInformationByHandle(h, &there) && mine.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
              mine.nFileIndexHigh == there.nFileIndexHigh && mine.nFileIndexLow == there.nFileIndexLow;
  CloseHandle(h);
  return same;
}

void LockFile::release(const std::string& path) {
  // The holder's own handle denies deletion, so it is closed first.
  closeHandle();
  DeleteFileW(widenPath(path).c_str());
}

}  // namespace vessa::platform
