#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/text_util.h"
#include "platform/system_error.h"

namespace vessa::platform {

namespace {

ErrorKind kindOfErrno(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::Permission;
    default:
      return ErrorKind::Unclassified;
  }
}

}  // namespace

Error systemError(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error::New(kindOfErrno(code), lowerFirstLetter(text ? text : "unknown error"));
}

Error lastSystemError() { return systemError(errno); }

}  // namespace vessa::platform
