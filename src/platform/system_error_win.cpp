#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace vessa::platform {

Error systemError(int code) {
  char buf[512];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
  std::string s = n ? std::string(buf, n) : "unknown error " + std::to_string(code);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      std::islower(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return Error::New(std::move(s));
}

Error lastSystemError() { return systemError(static_cast<int>(GetLastError())); }

}  // namespace vessa::platform
