#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

// The parts of a URL that decide where a request goes, as libcurl itself reads them when it connects.
struct UrlParts {
  // Lower-case ("https").
  std::string Scheme;
  // As the URL gives it, IPv4 literals normalised ("127.1" is "127.0.0.1"), IPv6 literals in brackets.
  std::string Host;
  // The authority carried a user name, password or login options ("user:pw@host").
  bool HasUserInfo = false;
};

// Parses with libcurl's URL parser, so a check made on the result holds for the connection libcurl makes
// for the same text. "invalid url (missing scheme)" without "://", "invalid url: ..." for anything libcurl
// refuses.
Result<UrlParts> parseUrlParts(std::string_view url);

// The parts of `location` (a redirect target, possibly relative) read against the absolute URL `base`, the
// way libcurl resolves it when it follows the redirect.
Result<UrlParts> resolveUrlParts(std::string_view base, std::string_view location);

// Host names compared the way DNS does: ASCII letters without regard to case, one trailing dot ignored (never
// on an address: "127.0.0.1." is a name).
// Anything else (IDN, IP literals) must match byte for byte.
bool sameHost(std::string_view a, std::string_view b);

// localhost, 127.0.0.0/8 or [::1]: a host reached without leaving the machine.
bool isLoopbackHost(std::string_view host);

}  // namespace vessa
