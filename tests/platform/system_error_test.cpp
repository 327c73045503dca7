#include "platform/system_error.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace vessa::platform {
namespace {

// The system's answers that say what the player can do something about get their kind; the text stays the
// system's own.
TEST(SystemError, AFullDiskAndARefusedAccessGetTheirKind) {
  struct Case {
    int code;
    ErrorKind want;
    const char* words;  // of the system's own phrase; null where it varies (wine has no message texts)
  };
#ifdef _WIN32
  const Case cases[] = {
      {ERROR_DISK_FULL, ErrorKind::DiskFull, nullptr},
      {ERROR_HANDLE_DISK_FULL, ErrorKind::DiskFull, nullptr},
      {ERROR_ACCESS_DENIED, ErrorKind::Permission, nullptr},
      {ERROR_FILE_NOT_FOUND, ErrorKind::Unclassified, nullptr},
  };
#else
  const Case cases[] = {
      {ENOSPC, ErrorKind::DiskFull, "no space left on device"},
      {EDQUOT, ErrorKind::DiskFull, "quota exceeded"},
      {EACCES, ErrorKind::Permission, "permission denied"},
      {EPERM, ErrorKind::Permission, "operation not permitted"},
      {EROFS, ErrorKind::Permission, "read-only file system"},
      {ENOENT, ErrorKind::Unclassified, "no such file or directory"},
  };
#endif
  for (const auto& c : cases) {
    Error err = systemError(c.code);
    EXPECT_EQ(err.ownKind(), c.want) << c.code << ": " << err.text();
    if (c.words) {
      EXPECT_NE(err.text().find(c.words), std::string::npos) << err.text();
    }
  }
}

}  // namespace
}  // namespace vessa::platform
