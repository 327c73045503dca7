#include "channel_lock.h"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/text_util.h"
#include "core/common/paths.h"
#include "platform/file_system.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/self_process.h"

namespace vessa::channel {

namespace fs = std::filesystem;

namespace {

// The process id and start time written by the holder, as a sentence for a message.
std::string holderDescription(const std::string& lockPath) {
  auto text = platform::readWholeFile(lockPath);
  if (text.err) return "";
  Json j = parseJsonOrDiscarded(text.value);
  std::int64_t pid = 0;
  std::int64_t startedAt = 0;
  if (j.is_discarded() || !j.is_object() || decodeMember(j, "pid", pid)) return "";
  (void)decodeMember(j, "startedAt", startedAt);
  std::string out = "process " + std::to_string(pid);
  if (startedAt > 0) {
    const std::int64_t seconds = std::max<std::int64_t>(0, (unixMillisNow() - startedAt) / 1000);
    out += ", started " + std::to_string(seconds) + " s ago";
  }
  return out;
}

std::string newRunId() {
  unsigned char bytes[6] = {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = std::to_string(platform::currentPid()) + "-";
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The process id alone is still unique among live runs; the random part only guards against reuse.
    id += std::to_string(unixMillisNow());
    return id;
  }
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

}  // namespace

bool isTemporaryName(const std::string& fileName) {
  // Only names the tool itself makes: its build files, and a manifest's or a record's file before its rename.
  const std::string_view tmp = ".json.tmp";
  return startsWith(fileName, ".building-") ||
         (fileName.size() > tmp.size() && fileName.compare(fileName.size() - tmp.size(), tmp.size(), tmp) == 0);
}

std::vector<std::string> leftoverTemporaryFiles(const std::string& channelDir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(channelDir, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    if (!it->is_regular_file(typeErr)) continue;
    const std::string name = it->path().filename().string();
    if (isTemporaryName(name)) out.push_back(fs::relative(it->path(), channelDir, typeErr).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<ChannelLock> lockChannel(const std::string& channelDir) {
  const std::string path = joinPath({channelDir, kChannelLockName});
  auto held = acquireLockFileAt(path);
  if (held.err) {
    if (!is(held.err, errUpdateInProgress())) return {{}, wrap("lock " + path, held.err)};
    const std::string holder = holderDescription(path);
    return {{},
            Error::New("another publish is changing this channel now" + (holder.empty() ? "" : " (" + holder + ")") +
                       ": wait until it has finished and run this again (the lock is " + path + ")")};
  }
  ChannelLock out;
  out.lock = std::move(held.value);
  out.RunId = newRunId();
  // With the lock held no other run is alive in this folder, so every temporary file is a leftover.
  for (const auto& rel : leftoverTemporaryFiles(channelDir)) (void)platform::removeFile(joinPath({channelDir, rel}));
  return {std::move(out), {}};
}

std::string lockState(const std::string& channelDir) {
  const std::string path = joinPath({channelDir, kChannelLockName});
  platform::LockFile existing;
  bool heldElsewhere = false;
  Error err = platform::LockFile::openExisting(path, existing, heldElsewhere);
  if (heldElsewhere) {
    const std::string holder = holderDescription(path);
    return "a publish is changing the channel now" + (holder.empty() ? "" : " (" + holder + ")") +
           ": check again once it has finished";
  }
  if (err) return "";
  // Looking must not take it: close without removing, whatever the file says.
  existing = platform::LockFile();
  return "lock file " + std::string(kChannelLockName) +
         " left by a publish that ended (the next publish takes it over)";
}

}  // namespace vessa::channel
