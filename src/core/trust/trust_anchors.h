#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vessa {

// What the host check reads from a URL: its scheme, its host and whether it carries user information.
struct parsedURL {
  std::string Scheme;
  std::string Host;
  bool HasUserInfo = false;

  // The host without port or user information; IPv6 literals keep their brackets.
  std::string Hostname() const { return Host; }
};

// The URL read by the same parser the HTTP client connects with; "invalid url (missing scheme)" when it
// has no "://", "invalid url: ..." for anything else that parser refuses.
Result<parsedURL> parseURL(std::string_view url);

// True when the URL is HTTPS, carries no user information, and its host equals one of the trimmed
// entries (letters without regard to case, a trailing dot ignored). Whole names only: a subdomain of an
// allowed host does not pass, and an unparsable URL never does.
bool isAllowedHost(std::string_view url, const std::vector<std::string>& hosts);

// A 44-character Base64 public key as its 32 bytes; empty when the text does not decode to exactly 32.
std::string decodePublicKey(std::string_view base64);

// The keys and allow-lists come from the build settings and are decoded once, on first use.
// The game manifest key: 32 bytes, or empty when the build setting is missing or malformed.
const std::string& gameManifestPublicKey();
// The launcher manifest key: 32 bytes, or empty when the build setting is missing or malformed.
const std::string& launcherManifestPublicKey();
// Hosts the game manifest may come from: the channel host, or empty (any host) when none is set.
const std::vector<std::string>& gameManifestAllowedHosts();
// Hosts the launcher manifest may come from: the channel host, or empty (any host) when none is set.
const std::vector<std::string>& launcherManifestAllowedHosts();
// The channel's base address from the build settings.
std::string channelBaseUrl();

// The trust anchors of the update channel: the two public keys (32 bytes each, empty when absent) and
// the hosts each manifest may come from (empty: any host). By default the build settings.
struct TrustSettings {
  std::string gameManifestKey;
  std::string launcherManifestKey;
  std::vector<std::string> gameManifestHosts;
  std::vector<std::string> launcherManifestHosts;
  std::string channelBaseUrl;

  static TrustSettings fromBuild();
};

}  // namespace vessa
