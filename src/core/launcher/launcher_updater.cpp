#include "core/launcher/launcher_updater.h"

#include "base/checked_math.h"
#include "base/text_util.h"
#include "core/common/failure_reason.h"
#include "core/trust/semver.h"

namespace vessa {

namespace {

std::string normalHash(std::string_view hex) { return toLowerAscii(trimSpace(hex)); }

}  // namespace

LauncherUpdateHold launcherUpdateHold(const std::optional<LauncherUpdateRecord>& last, const MiniPayload& payload,
                                      std::string_view current, std::int64_t nowMillis, std::chrono::hours pause) {
  using Kind = LauncherUpdateHold::Kind;
  if (!last || normalHash(last->LauncherSHA256).empty() ||
      normalHash(last->LauncherSHA256) != normalHash(payload.LauncherSHA256)) {
    return {};
  }
  // The file did what it was published for: whatever the channel says next is decided by the versions.
  if (CompareSemver(current, last->Version) >= 0) return {};
  const std::string& state = last->State;
  if (state == attempt::kReplaced || state == attempt::kStarted) {
    return {Kind::DidNotTakeEffect, "launcher " + last->Version + " was installed but reports version " +
                                        std::string(current) + "; the same file is not installed again"};
  }
  // A failed attempt, or one whose updater never reported back: the old launcher is what runs. Its time comes
  // from a file: one in the future (a clock set back, or a hand-made record) or too far off to subtract
  // tells nothing of when it failed, and holding the file back until then could be for good.
  const std::optional<std::int64_t> since = checkedSub(nowMillis, last->UpdatedAt);
  if (since && *since >= 0 && *since < std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()) {
    std::string why = "the last attempt to install launcher " + last->Version + " failed";
    if (!last->Detail.empty()) why += " (" + last->Detail + ")";
    return {Kind::FailedRecently,
            why + "; the same file is tried again " + std::to_string(pause.count()) + " hours after the failure"};
  }
  return {};
}

void LauncherUpdater::noteStarted() {
  auto paths = d_.paths();
  if (paths.err) return;  // the start-up has reported it already
  if (Error err = noteLauncherCameUp(paths.value.Data, d_.currentVersion)) {
    warn("mini_update", "Start-up marker not written", err.text());
  }
}

Error LauncherUpdater::fail(Error err) {
  d_.setStatus(errorStatus("Launcher update failed", err));
  return err;
}

void LauncherUpdater::info(const LogScope& scope, std::string msg, LogMeta meta) {
  d_.log("info", scope, std::move(msg), "", std::move(meta));
}

void LauncherUpdater::warn(const LogScope& scope, std::string msg, std::string detail, LogMeta meta) {
  d_.log("warn", scope, std::move(msg), std::move(detail), std::move(meta));
}

void LauncherUpdater::error(const LogScope& scope, std::string msg, const Error& err, LogMeta meta) {
  d_.log("error", scope, std::move(msg), err.text(), std::move(meta));
}

}  // namespace vessa
