// URL parsing, the manifest host check and the loopback decision.
#include "core/common/url.h"
#include "core/trust/trust_anchors.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string url(fuzz::asText(data, size));
  const std::vector<std::string> hosts = {"updates.example.com", "127.0.0.1"};
  bool allowed = isAllowedHost(url, hosts);
  auto parts = parseUrlParts(url);
  if (allowed) {
    // Allowed means: parsed, HTTPS, no user information, and one of the hosts exactly.
    fuzz::check(!parts.err, "allowed urls parse", url);
    fuzz::check(parts.value.Scheme == "https" && !parts.value.HasUserInfo, "allowed urls are plain https", url);
    // The name goes through sameHost, while the address must match character for character.
    fuzz::check(sameHost(parts.value.Host, hosts[0]) || parts.value.Host == hosts[1], "allowed host is listed", url);
  }
  if (!parts.err && isLoopbackHost(parts.value.Host)) {
    const std::string& h = parts.value.Host;
    // A necessary condition, wider than a loopback test: 127.example.com has the prefix too, so
    // this catches some wrong yes answers and no wrong no.
    bool looksLoopback = sameHost(h, "localhost") || h == "[::1]" || h.rfind("127.", 0) == 0;
    fuzz::check(looksLoopback && h.find('@') == std::string::npos, "loopback host", h);
  }
  // The input now acts as the redirect target, resolved against a fixed base, so it may be
  // relative. A refusal is accepted; a success must carry a host.
  auto target = resolveUrlParts("https://updates.example.com/dir/file", url);
  if (!target.err) fuzz::check(!target.value.Host.empty(), "a resolved redirect has a host", url);
  return 0;
}
