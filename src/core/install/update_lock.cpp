#include "core/install/update_lock.h"

#include "base/clock.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "core/common/paths.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/self_process.h"

namespace vessa {

namespace {

// An unreadable lock file that cannot be deleted would otherwise send the acquisition round forever.
constexpr int kMaxRestarts = 5;

std::string writeLockPayload() {
  return encodeLockPayload({static_cast<std::int64_t>(platform::currentPid()), unixMillisNow()});
}

std::int64_t holderPid(const std::string& content) {
  Json j = parseJsonOrDiscarded(content);
  std::int64_t pid = 0;
  if (j.is_discarded() || !j.is_object()) return 0;
  if (decodeMember(j, "pid", pid)) return 0;
  return pid;
}

}  // namespace

std::string encodeLockPayload(const updateLockPayload& p) {
  JsonWriter w;
  w.beginObject().key("pid").number(p.PID).key("startedAt").number(p.StartedAt).endObject();
  return w.take();
}

void UpdateLock::Release() {
  if (!file_.isOpen()) return;
  file_.release(path_);
}

Result<UpdateLock> AcquireUpdateLock(const std::string& cacheDir) {
  if (cacheDir.empty()) return {{}, Error::New("cache dir empty")};
  return acquireLockFileAt(joinPath({cacheDir, "update.lock"}));
}

Result<UpdateLock> acquireLockFileAt(const std::string& path) {
  Error readErr;
  for (int attempt = 0; attempt <= kMaxRestarts; ++attempt) {
    if (Error err = platform::makeDirAll(dirName(path), 0755)) return {{}, err};
    UpdateLock lock;
    lock.path_ = path;

    Error createErr;
    auto created = platform::LockFile::create(lock.path_, writeLockPayload(), lock.file_, createErr);
    if (created == platform::LockFile::Created::Yes) return {std::move(lock), {}};
    if (created == platform::LockFile::Created::Failed) return {{}, createErr};

    // The file exists: look at its holder while holding its lock ourselves.
    platform::LockFile existing;
    bool heldElsewhere = false;
    Error openErr = platform::LockFile::openExisting(lock.path_, existing, heldElsewhere);
    if (heldElsewhere) return {{}, errUpdateInProgress()};
    if (openErr) {
      if (platform::statPath(lock.path_).err) continue;  // released meanwhile: try again
      readErr = wrap("read " + lock.path_, openErr);
      (void)platform::removeFile(lock.path_);
      continue;
    }
    auto content = existing.readAll();
    if (content.err) {
      readErr = wrap("read " + lock.path_, content.err);
      existing.release(lock.path_);
      continue;
    }
    std::int64_t pid = holderPid(content.value);
    if (pid > 0 && pid <= UINT32_MAX && platform::isPIDRunning(static_cast<std::uint32_t>(pid))) {
      return {{}, errUpdateInProgress()};
    }
    // Stale: its holder has ended. Remove it only if the path still names the file we have locked; a
    // newer lock created by someone else in the meantime is never deleted.
    if (!existing.stillAt(lock.path_)) continue;
    existing.release(lock.path_);
    created = platform::LockFile::create(lock.path_, writeLockPayload(), lock.file_, createErr);
    if (created == platform::LockFile::Created::Yes) return {std::move(lock), {}};
    if (created == platform::LockFile::Created::AlreadyExists) return {{}, errUpdateInProgress()};
    return {{}, createErr};
  }
  return {{}, readErr ? readErr : errUpdateInProgress()};
}

}  // namespace vessa
