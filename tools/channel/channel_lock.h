#pragma once

#include <string>
#include <vector>

#include "base/errors.h"
#include "core/install/update_lock.h"

namespace vessa::channel {

// The file in a channel folder that one publish holds while it changes the folder.
inline constexpr const char* kChannelLockName = ".publish.lock";

// One publish's hold on a channel folder: the lock file, open and locked until the object ends.
struct ChannelLock {
  UpdateLock lock;
  std::string RunId;  // names this run's temporary files, so two runs never share one
};

// Takes the channel folder's lock (creating the folder). While another live publish holds it the answer
// is an error naming that publish; a lock left by a publish that ended is taken over. Leftover
// temporary files of ended publishes are removed once the lock is held: no live run owns them then.
Result<ChannelLock> lockChannel(const std::string& channelDir);

// True for the names the tool gives its temporary files (".building-..." and "....json.tmp").
bool isTemporaryName(const std::string& fileName);

// Temporary files below the channel folder, as paths relative to it, in byte order.
std::vector<std::string> leftoverTemporaryFiles(const std::string& channelDir);

// What the channel's lock file says, for `verify`: empty when there is none, otherwise one line telling
// whether a publish holds it now or it was left by one that ended.
std::string lockState(const std::string& channelDir);

}  // namespace vessa::channel
