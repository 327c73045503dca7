#include "core/trust/trust_anchors.h"

#include "base/text_util.h"
#include "core/common/build_settings.h"
#include "core/common/url.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {

Result<parsedURL> parseURL(std::string_view url) {
  auto parts = parseUrlParts(url);
  if (parts.err) return {{}, parts.err};
  return {parsedURL{std::move(parts.value.Scheme), std::move(parts.value.Host), parts.value.HasUserInfo}, {}};
}

bool isAllowedHost(std::string_view url, const std::vector<std::string>& hosts) {
  auto parsed = parseURL(url);
  // A manifest fetched in the clear could be replayed or withheld by anyone on the path, and user
  // information is the classic way to make a URL read as one host while connecting to another.
  if (parsed.err || parsed.value.Scheme != "https" || parsed.value.HasUserInfo) return false;
  for (const auto& entry : hosts) {
    std::string want = trimSpace(entry);
    // An IPv6 entry may be written bare; the parser gives the host in brackets.
    if (want.find(':') != std::string::npos && !want.starts_with('[')) want = "[" + want + "]";
    if (sameHost(parsed.value.Host, want)) return true;
  }
  return false;
}

std::string decodePublicKey(std::string_view base64) {
  auto decoded = base64Decode(base64);
  if (decoded.err || decoded.value.size() != kEd25519PublicKeySize) return {};
  return decoded.value;
}

const std::string& gameManifestPublicKey() {
  static const std::string key = decodePublicKey(buildGameManifestPublicKey());
  return key;
}

const std::string& launcherManifestPublicKey() {
  static const std::string key = decodePublicKey(buildLauncherManifestPublicKey());
  return key;
}

namespace {
std::vector<std::string> channelHosts() {
  std::string host = trimSpace(buildChannelHost());
  if (host.empty()) return {};
  return {host};
}
}  // namespace

const std::vector<std::string>& gameManifestAllowedHosts() {
  static const std::vector<std::string> hosts = channelHosts();
  return hosts;
}

const std::vector<std::string>& launcherManifestAllowedHosts() {
  static const std::vector<std::string> hosts = channelHosts();
  return hosts;
}

std::string channelBaseUrl() { return std::string(buildChannelBaseUrl()); }

TrustSettings TrustSettings::fromBuild() {
  return {gameManifestPublicKey(), launcherManifestPublicKey(), gameManifestAllowedHosts(),
          launcherManifestAllowedHosts(), vessa::channelBaseUrl()};
}

}  // namespace vessa
