#include <cerrno>
#include <cctype>
#include <cstring>

#include "platform/system_error.h"

namespace vessa::platform {

Error systemError(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  std::string s = text ? text : "unknown error";
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return Error::New(std::move(s));
}

Error lastSystemError() { return systemError(errno); }

}  // namespace vessa::platform
