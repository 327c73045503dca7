/*
 * Finds out whether the channel publishes a newer launcher and, if so, passes its manifest on to
 * be applied. A check fetches the manifest into the cache folder, parses it, verifies its
 * signature, refreshes the updater it names and only then compares versions. Nothing in a manifest
 * is acted on before its signature has been verified. The start-up entry builds the channel
 * address and runs the same check and update as any other caller. Each check leaves a status
 * behind, so a failed one must return the page from checking to idle.
 */
#include "core/launcher/launcher_update_check.h"

#include "base/text_util.h"
#include "core/common/update_errors.h"
#include "core/launcher/launcher_updater.h"
#include "core/launcher/updater_refresh.h"
#include "core/net/downloader.h"
#include "core/trust/semver.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"

namespace vessa {

namespace {
constexpr char kScope[] = "mini_update";
}  // namespace

void LauncherUpdater::publishIdle() {
  // The launch bar counts CHECKING_MINI_UPDATE as busy and keeps Start Game disabled: after a failure show
  // what the start-up would show for the game as it is.
  GameHealthStatus h = d_.gameHealth();
  // Both branches publish the ready state, which is what ends the busy display; the game's health
  // changes only the text shown with it.
  if (h.OK) {
    d_.setStatus(statusOf(state::kReady, "Ready"));
  } else {
    d_.setStatus(statusOf(state::kReady, "Game not installed or incomplete", h.Reason));
  }
}

MiniUpdateCheck LauncherUpdater::CheckMiniUpdate(const std::string& url) {
  // Resolved before the checking status is published, so this early return has no busy state to
  // undo.
  auto paths = d_.paths();
  if (paths.err) {
    error(kScope, "ensurePaths failed", paths.err, {{"url", url}});
    return {{}, false, paths.err};
  }
  d_.setStatus(statusOf(state::kCheckingMiniUpdate, "Checking launcher update..."));
  info(kScope, "Fetching mini manifest", {{"url", url}});
  Result<MiniManifest> m = fetchVerifiedManifest(paths.value, url);
  if (m.err) {
    publishIdle();
    return {{}, false, m.err};
  }
  const MiniPayload& p = m.value.Payload;
  info(kScope, "Mini manifest verified", {{"version", p.Version}, {"minVersion", p.MinVersion}});
  // Runs whether or not a newer launcher is offered. It must come before decideUpdate, because p
  // refers into m.value, which the next call moves away.
  refreshUpdaterOf(p);
  return decideUpdate(std::move(m.value));
}

Result<MiniManifest> LauncherUpdater::fetchVerifiedManifest(const Paths& paths, const std::string& url) {
  const TrustSettings& trust = d_.trust();
  const auto& hosts = trust.launcherManifestHosts;
  // Tested before the download, so a host outside the list is never contacted for the manifest. An
  // empty list sets no restriction.
  if (!hosts.empty() && !isAllowedHost(url, hosts)) {
    Error err = Error::WithCause("manifest host not allowed: " + url, errHostNotAllowed());
    warn(kScope, "Mini manifest blocked by allowlist", err.text(), {{"url", url}});
    return {{}, err};
  }
  auto text = fetchManifestText(paths, url);
  if (text.err) return {{}, text.err};
  MiniManifest m;
  if (Error cause = parseMiniManifest(text.value, m)) {
    // The parser's message is kept as text while errManifestUnusable becomes the cause, so a
    // caller can recognise the kind of failure without reading the message.
    Error err = Error::WithCause(wrap("invalid manifest json (" + url + ")", cause).text(), errManifestUnusable());
    error(kScope, "Mini manifest JSON invalid", err, {{"url", url}});
    return {{}, err};
  }
  const std::string& key = trust.launcherManifestKey;
  if (key.empty()) {
    Error err = Error::WithCause("manifest public key not configured", errManifestUnusable());
    error(kScope, "Mini manifest key missing", err);
    return {{}, err};
  }
  if (Error cause = m.Verify(key)) {
    Error err = wrap("manifest signature invalid", cause);
    error(kScope, "Mini manifest signature invalid", err, {{"url", url}});
    return {{}, err};
  }
  return {std::move(m), {}};
}

Result<std::string> LauncherUpdater::fetchManifestText(const Paths& paths, const std::string& url) {
  const std::string dest = joinPath({paths.Cache, "latest.json"});
  auto ctx = Context::withTimeout(d_.root, d_.timeouts.LauncherManifestFetch);
  DownloadOptions opts;
  opts.URL = url;
  opts.DestPath = dest;
  opts.MaxRetries = d_.timeouts.LauncherManifestRetries;
  // The size limit applies twice: here to what the server sends, and below to what is read back
  // from the cache file. No expected hash is set, since none is known beforehand; the signature is
  // checked after parsing.
  opts.MaxBytes = kManifestMaxBytes;
  if (Error cause = d_.downloader()->DownloadFile(ctx, opts)) {
    Error err = wrap("failed to fetch mini manifest (" + url + ")", cause);
    error(kScope, "Mini manifest download failed", err, {{"url", url}});
    return {{}, err};
  }
  auto text = platform::readWholeFile(dest, nullptr, kManifestMaxBytes);
  if (text.err) error(kScope, "Read mini manifest failed", text.err, {{"path", dest}});
  return text;
}

void LauncherUpdater::refreshUpdaterOf(const MiniPayload& p) {
  // The updater the manifest names is put in place before a launcher update next needs it; a failure is
  // logged and tried again at the next check.
  auto paths = d_.paths();
  if (paths.err) return;
  auto refreshed = refreshUpdater(d_.root, *d_.downloader(), paths.value, p, d_.timeouts);
  if (refreshed.err) {
    warn(kScope, "Updater update failed", refreshed.err.text(), {{"url", p.UpdaterURL}});
  } else if (refreshed.value == UpdaterRefresh::Replaced) {
    info(kScope, "Updater updated", {{"url", p.UpdaterURL}, {"sha", p.UpdaterSHA256}});
  }
}

// Three outcomes, tried in this order. With MinVersion 1.3.0 and Version 1.5.0, a launcher at
// 1.2.0 gets a forced update, one at 1.4.0 an ordinary update, and one at 1.5.0 or later none. The
// forced case has to come first, because 1.2.0 would also satisfy the second test and lose its
// errUpdateRequired.
MiniUpdateCheck LauncherUpdater::decideUpdate(MiniManifest m) {
  const MiniPayload& p = m.Payload;
  const std::string& current = d_.currentVersion;
  if (!trimSpace(p.MinVersion).empty() && CompareSemver(current, p.MinVersion) < 0) {
    warn(kScope, "Forced update required", "current < minVersion",
         {{"current", current}, {"minVersion", p.MinVersion}, {"target", p.Version}});
    return {std::move(m), true, errUpdateRequired()};
  }
  if (CompareSemver(current, p.Version) < 0) {
    info(kScope, "Update available", {{"current", current}, {"target", p.Version}});
    return {std::move(m), true, {}};
  }
  info(kScope, "No update needed", {{"current", current}, {"target", p.Version}});
  return {std::move(m), false, {}};
}

Error LauncherUpdater::CheckAndUpdateLauncher(const std::string& url) {
  // A launcher installed by the package manager cannot replace itself (its folder is not the player's) and
  // must not: the package manager would no longer know the files it installed.
  if (auto paths = d_.paths(); !paths.err && paths.value.SystemInstall) {
    info(kScope, "Launcher updates come from the package manager", {{"url", url}});
    return {};
  }
  MiniUpdateCheck check = CheckMiniUpdate(url);
  // Must precede the general error test: a forced update arrives as an error but carries a
  // verified manifest, and returning it would leave the launcher below the minimum. The manifest
  // goes straight to applyVerified, as its host and signature have just been checked.
  if (is(check.Err, errUpdateRequired())) return applyVerified(check.Manifest);
  if (check.Err) return check.Err;
  if (!check.Needed) {
    d_.setStatus(statusOf(state::kReady, "Launcher is up to date"));
    return {};
  }
  return applyVerified(check.Manifest);
}

void LauncherUpdater::AutoCheckMiniUpdateOnBoot() {
  // The two parts are joined as they are and the path begins with a slash, so the base address
  // should not end in one.
  const std::string url = d_.trust().channelBaseUrl + kLauncherManifestPath;
  info(kScope, "Auto mini-update on boot", {{"url", url}});
  (void)CheckAndUpdateLauncher(url);
}

}  // namespace vessa
