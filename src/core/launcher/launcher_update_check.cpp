#include "core/launcher/launcher_update_check.h"

#include "base/text_util.h"
#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/trust/semver.h"
#include "core/trust/trust_anchors.h"
#include "platform/file_system.h"

namespace vessa {

namespace {
constexpr char kScope[] = "mini_update";
}  // namespace

void App::publishHealthAfterFailedCheck() {
  // A failed check must not leave the launcher looking busy (which keeps Start Game disabled): show
  // what the start-up would show for the game as it is.
  GameHealthStatus h = hasStoredGameHealth() ? GetGameHealth() : CheckGameHealth();
  if (h.OK) {
    setStatus(statusOf(state::kReady, "Ready"));
  } else {
    setStatus(statusOf(state::kReady, "Game not installed or incomplete", h.Reason));
  }
}

MiniUpdateCheck App::CheckMiniUpdate(std::string url) {
  auto dl = ensureDownloader();
  if (vessa::Error err = ensurePaths()) {
    Error(kScope, "ensurePaths failed", err, {{"url", url}});
    return {{}, false, err};
  }
  setStatus(statusOf(state::kCheckingMiniUpdate, "Checking launcher update..."));
  auto failed = [this](vessa::Error err) -> MiniUpdateCheck {
    publishHealthAfterFailedCheck();
    return {{}, false, err};
  };
  Info(kScope, "Fetching mini manifest", {{"url", url}});
  const auto& hosts = trust().launcherManifestHosts;
  if (!hosts.empty() && !isAllowedHost(url, hosts)) {
    vessa::Error err = Error::New("manifest host not allowed: " + url);
    Warn(kScope, "Mini manifest blocked by allowlist", err.text(), {{"url", url}});
    return failed(err);
  }
  const std::string dest = joinPath({GetPaths().Cache, "latest.json"});
  {
    auto ctx = Context::withTimeout(rootContext(), std::chrono::seconds(25));
    DownloadOptions opts;
    opts.URL = url;
    opts.DestPath = dest;
    opts.MaxRetries = 3;
    if (vessa::Error cause = dl->DownloadFile(ctx, opts)) {
      vessa::Error err = wrap("failed to fetch mini manifest (" + url + ")", cause);
      Error(kScope, "Mini manifest download failed", err, {{"url", url}});
      return failed(err);
    }
  }
  auto text = platform::readWholeFile(dest);
  if (text.err) {
    Error(kScope, "Read mini manifest failed", text.err, {{"path", dest}});
    return failed(text.err);
  }
  MiniManifest m;
  if (vessa::Error cause = parseMiniManifest(text.value, m)) {
    vessa::Error err = wrap("invalid manifest json (" + url + ")", cause);
    Error(kScope, "Mini manifest JSON invalid", err, {{"url", url}});
    return failed(err);
  }
  const std::string& key = trust().launcherManifestKey;
  if (key.empty()) {
    vessa::Error err = Error::New("manifest public key not configured");
    Error(kScope, "Mini manifest key missing", err, {});
    return failed(err);
  }
  if (vessa::Error cause = m.Verify(key)) {
    vessa::Error err = wrap("manifest signature invalid", cause);
    Error(kScope, "Mini manifest signature invalid", err, {{"url", url}});
    return failed(err);
  }
  const MiniPayload& p = m.Payload;
  Info(kScope, "Mini manifest verified", {{"version", p.Version}, {"minVersion", p.MinVersion}});
  if (!trimSpace(p.MinVersion).empty() && CompareSemver(kLauncherVersion, p.MinVersion) < 0) {
    Warn(kScope, "Forced update required", "current < minVersion",
         {{"current", kLauncherVersion}, {"minVersion", p.MinVersion}, {"target", p.Version}});
    return {std::move(m), true, errUpdateRequired()};
  }
  if (CompareSemver(kLauncherVersion, p.Version) < 0) {
    Info(kScope, "Update available", {{"current", kLauncherVersion}, {"target", p.Version}});
    return {std::move(m), true, {}};
  }
  Info(kScope, "No update needed", {{"current", kLauncherVersion}, {"target", p.Version}});
  return {std::move(m), false, {}};
}

vessa::Error App::CheckAndUpdateLauncher(std::string url) {
  MiniUpdateCheck check = CheckMiniUpdate(url);
  if (is(check.Err, errUpdateRequired())) return ApplyMiniUpdate(std::move(check.Manifest));
  if (check.Err) return check.Err;
  if (!check.Needed) {
    setStatus(statusOf(state::kReady, "Launcher is up to date"));
    return {};
  }
  return ApplyMiniUpdate(std::move(check.Manifest));
}

void App::AutoCheckMiniUpdateOnBoot() {
  const std::string url = trust().channelBaseUrl + kLauncherManifestPath;
  Info(kScope, "Auto mini-update on boot", {{"url", url}});
  (void)CheckAndUpdateLauncher(url);
}

}  // namespace vessa
