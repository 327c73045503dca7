#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"
#include "platform/lock_file.h"

namespace vessa {

// What the lock file says about its holder.
struct updateLockPayload {
  std::int64_t PID = 0;
  std::int64_t StartedAt = 0;  // Unix milliseconds
};

// The compact JSON of the payload: {"pid":N,"startedAt":MS}.
std::string encodeLockPayload(const updateLockPayload& p);

// The held update lock: the file "update.lock" in the cache folder, open and locked until Release.
class UpdateLock {
 public:
  UpdateLock() = default;
  UpdateLock(UpdateLock&&) = default;
  UpdateLock& operator=(UpdateLock&&) = default;
  ~UpdateLock() { Release(); }

  // Removes the lock file and closes it; does nothing on an absent lock.
  void Release();

  bool held() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }

 private:
  friend Result<UpdateLock> acquireLockFileAt(const std::string& path);
  std::string path_;
  platform::LockFile file_;
};

// Takes the update lock in `cacheDir`: "update already running" (errUpdateInProgress) while a live
// process holds it; a lock left by an ended process is taken over.
Result<UpdateLock> AcquireUpdateLock(const std::string& cacheDir);

// The same protocol for a lock file at `path` in an existing folder (the publisher's tool locks a channel
// folder with it): errUpdateInProgress while a live process holds it, a lock of an ended process taken over.
Result<UpdateLock> acquireLockFileAt(const std::string& path);

}  // namespace vessa
