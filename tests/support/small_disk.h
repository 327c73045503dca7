#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace vessa::test {

// A tmpfs of `bytes` on a folder of its own for the test's life: a file system with little room. Mounting
// needs root or CAP_SYS_ADMIN; without it mounted() is false and why() says what the system answered.
class SmallDisk {
 public:
  explicit SmallDisk(std::int64_t bytes) {
    std::string opts = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string root() const { return dir_ / "root"; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vessa::test

#define REQUIRE_SMALL_DISK(disk)                                                        \
  if (!(disk).mounted())                                                                \
  GTEST_SKIP() << "cannot mount a small tmpfs to run out of space on (" << (disk).why() \
               << "); this test needs root or CAP_SYS_ADMIN"
