/*
 * Runs tables of URLs through the parser and the resolver and checks the parts that come back. The
 * loopback test hands the parsed host to isLoopbackHost, so it covers both steps together.
 */
#include "core/common/url.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(Url, LoopbackIsDecidedFromTheParsedHostOnly) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const Case cases[] = {
      {"https://localhost:8443/x", true},
      {"https://LOCALHOST./x", true},
      {"https://127.0.0.1/x", true},
      {"https://127.255.3.4:1/x", true},
      {"https://127.1/x", true},  // the short form libcurl connects to as 127.0.0.1
      {"https://[::1]:8443/x", true},
      {"https://127.evil.example/x", false},
      {"https://127.0.0.1.evil.example/x", false},
      {"https://localhost.evil.example/x", false},
      {"https://evil.example/127.0.0.1", false},
      {"https://localhost@evil.example/x", false},
      {"https://128.0.0.1/x", false},
      {"https://[::2]/x", false},
  };
  for (const auto& c : cases) {
    auto parts = parseUrlParts(c.url);
    ASSERT_FALSE(parts.err) << c.url;
    EXPECT_EQ(isLoopbackHost(parts.value.Host), c.loopback) << c.url << " -> " << parts.value.Host;
  }
}

TEST(Url, RedirectTargetsResolveAgainstTheCurrentUrl) {
  struct Case {
    std::string location;
    std::string scheme;
    std::string host;
  };
  const Case cases[] = {
      {"/other", "https", "a.example"},
      {"other", "https", "a.example"},
      {"//b.example/x", "https", "b.example"},
      {"http://a.example/x", "http", "a.example"},
      {"HTTPS://C.example:1/x", "https", "C.example"},
  };
  for (const auto& c : cases) {
    auto r = resolveUrlParts("https://a.example/dir/file", c.location);
    ASSERT_FALSE(r.err) << c.location << ": " << r.err.text();
    EXPECT_EQ(r.value.Scheme, c.scheme) << c.location;
    EXPECT_EQ(r.value.Host, c.host) << c.location;
  }
  // Credentials in a redirect target must still show after resolving.
  EXPECT_TRUE(resolveUrlParts("https://a.example/", "https://u:p@a.example/").value.HasUserInfo);
}

}  // namespace
}  // namespace vessa
