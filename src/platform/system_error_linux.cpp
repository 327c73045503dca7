#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/text_util.h"
#include "platform/system_error.h"

namespace vessa::platform {

Error systemError(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error::New(lowerFirstLetter(text ? text : "unknown error"));
}

Error lastSystemError() { return systemError(errno); }

}  // namespace vessa::platform
