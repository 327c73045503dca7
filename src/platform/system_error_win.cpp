/*
 * Turns a Win32 error code into an Error: the system's text is fetched as UTF-16, converted to
 * UTF-8, stripped of its trailing full stop and line break and given a lower-case start, while the
 * code alone picks the kind.
 */
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"
#include "platform/win_text.h"

namespace vessa::platform {

namespace {

ErrorKind kindOfSystemCode(int code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::DiskFull;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::Permission;
    default:
      return ErrorKind::Unclassified;
  }
}

}  // namespace

Error systemError(int code) {
  // The wide call: the narrow one answers in the machine's code page, which is not UTF-8 on most systems.
  wchar_t buf[512];
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed to
  // fill them.
  DWORD n =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf / sizeof buf[0], nullptr);
  std::string s = n ? narrow(std::wstring(buf, n)) : "unknown error " + std::to_string(code);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  // Lowers only when a lower-case letter follows: "Access" becomes "access", while a text starting
  // with an acronym keeps its capitals.
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::islower(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return Error::New(kindOfSystemCode(code), std::move(s));
}

Error lastSystemError() { return systemError(static_cast<int>(GetLastError())); }

}  // namespace vessa::platform
