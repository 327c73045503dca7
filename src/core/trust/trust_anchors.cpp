#include "core/trust/trust_anchors.h"

#include "base/text_util.h"
#include "core/app/build_settings.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {

std::string parsedURL::Hostname() const {
  auto colon = Authority.find(':');
  return colon == std::string::npos ? Authority : Authority.substr(0, colon);
}

Result<parsedURL> parseURL(std::string_view url) {
  std::string s = trimSpace(url);
  auto scheme = s.find("://");
  if (scheme == std::string::npos) return {{}, Error::New("invalid url (missing scheme)")};
  std::string rest = s.substr(scheme + 3);
  auto slash = rest.find('/');
  return {parsedURL{slash == std::string::npos ? rest : rest.substr(0, slash)}, {}};
}

bool isAllowedHost(std::string_view url, const std::vector<std::string>& hosts) {
  auto parsed = parseURL(url);
  if (parsed.err) return false;
  std::string host = toLowerAscii(parsed.value.Hostname());
  for (const auto& entry : hosts) {
    if (toLowerAscii(trimSpace(entry)) == host) return true;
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

}  // namespace vessa
