#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/logger.h"
#include "core/common/paths.h"
#include "core/net/timeouts.h"
#include "core/trust/launcher_manifest.h"

namespace vessa {

class Downloader;

// The updater program beside the launcher, which a launcher update hands over to.
inline constexpr const char* kUpdaterProgramName = "updater.exe";

// What happened to the installed updater.
enum class UpdaterRefresh { NotNamed, UpToDate, Replaced, Busy };

// When the verified launcher manifest `p` names an updater (its address and SHA-256) whose hash differs from
// the installed updater's, downloads it into the staging folder, checks its hash and puts it in place of the
// installed one with one rename, under the update lock, so the next launcher update hands over to it. An
// update holding the lock leaves it for the next check (Busy). A failure leaves the installed updater as it
// was.
Result<UpdaterRefresh> refreshUpdater(const ContextPtr& root, Downloader& dl, const Paths& paths, const MiniPayload& p,
                                      const Timeouts& timeouts);

}  // namespace vessa
