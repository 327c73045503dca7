#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vessa {

// The authority of a URL: the text between "://" and the next "/".
struct parsedURL {
  std::string Authority;

  // The authority without its port. User information and bracketed IPv6 literals get no special
  // treatment, so such URLs never match a host name on an allow-list.
  std::string Hostname() const;
};

// The authority of a trimmed URL; "invalid url (missing scheme)" when it has no "://". The scheme
// itself is not examined.
Result<parsedURL> parseURL(std::string_view url);

// True when the URL's host, lower-cased, equals one of the trimmed, lower-cased entries. Whole names
// only: a subdomain of an allowed host does not pass, and an unparsable URL never does.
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

}  // namespace vessa
