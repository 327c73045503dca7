#include "platform/user_dirs.h"

#include <windows.h>

#include "platform/win_text.h"

namespace vessa::platform {

Result<UserDirs> userDirs() {
  wchar_t buf[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return {{}, Error::New("no home folder: LOCALAPPDATA is not set")};
  std::string local = narrow(std::wstring(buf, n));
  return {UserDirs{local, local}, {}};
}

bool canWriteInDir(const std::string& dir) {
  // Folder permissions on Windows are access lists that only an attempt answers: a probe file, deleted when
  // its handle closes.
  const std::wstring probe = widenPath(dir + "\\.vessa-write-probe-" + std::to_string(GetCurrentProcessId()));
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

}  // namespace vessa::platform
