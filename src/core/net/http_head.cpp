/*
 * Reads a response head one line at a time and judges whether a redirect may be followed. The
 * functions keep no state, so each answer depends on the arguments alone.
 */
#include "core/net/http_head.h"

#include <cstdlib>

#include "base/text_util.h"
#include "core/common/url.h"

namespace vessa {

HttpHeadLine parseHttpHeadLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HttpHeadLine out;
  if (startsWith(line, "HTTP/")) {
    out.kind = HttpHeadLine::Kind::Status;
    auto sp = line.find(' ');
    // substr stops at the end of a short line, and strtol gives 0 for text without a number;
    // "HTTP/2 200" yields 200.
    out.status =
        sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return out;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return out;
  out.kind = HttpHeadLine::Kind::Header;
  out.name = toLowerAscii(trimSpace(line.substr(0, colon)));
  out.value = trimSpace(line.substr(colon + 1));
  return out;
}

Result<bool> redirectStaysOnHost(std::string_view from, std::string_view location, std::string_view host) {
  auto target = resolveUrlParts(from, location);
  if (target.err) return {false, target.err};
  return {target.value.Scheme == "https" && !target.value.HasUserInfo && sameHost(target.value.Host, host), {}};
}

}  // namespace vessa
