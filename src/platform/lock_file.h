#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa::platform {

// A lock file that is held by an open, locked handle for its whole life. Another process can read it but
// cannot take it while the handle is open, whatever it does to the path.
class LockFile {
 public:
  enum class Created { Yes, AlreadyExists, Failed };

  LockFile() = default;
  LockFile(LockFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      closeHandle();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { closeHandle(); }

  // Creates `path` holding `content`, exclusively: the file appears at the path complete and already
  // locked, or not at all. `err` is set only for Failed.
  static Created create(const std::string& path, std::string_view content, LockFile& out, Error& err);

  // Opens the existing lock file at `path` and tries to lock it without waiting. `heldElsewhere` is true
  // when another handle holds it. An error means the file could not be opened (or is not a file).
  static Error openExisting(const std::string& path, LockFile& out, bool& heldElsewhere);

  // The whole content.
  Result<std::string> readAll() const;

  // True while `path` still names the very file this handle has open.
  bool stillAt(const std::string& path) const;

  // Removes `path` (when it still names this file) and closes the handle. Failures are ignored.
  void release(const std::string& path);

  bool isOpen() const { return handle_ >= 0; }

 private:
  void closeHandle();
  long long handle_ = -1;
};

}  // namespace vessa::platform
