#include "core/trust/trust_anchors.h"

#include <gtest/gtest.h>

#include "core/common/url.h"
#include "core/trust/base64.h"

namespace vessa {
namespace {

TEST(Trust, AllowsOnlyTheWholeHostName) {
  const std::vector<std::string> hosts = {" Updates.Example.com "};
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://UPDATES.example.COM:8443/channels/stable/game/game_manifest.json", true},
      {"  https://updates.example.com  ", true},
      {"https://updates.example.com?x=1", true},
      {"https://updates.example.com./x", true},
      {"https://cdn.updates.example.com/x", false},
      {"https://user@updates.example.com/x", false},
      {"https://@updates.example.com/x", false},
      {"https://updates.example.com.evil.net/x", false},
      {"updates.example.com/x", false},
      {"https://[::1]:8443/x", false},
      // Read as updates.example.com by a naive split, connected to evil.example by the client.
      {"https://updates.example.com:443@evil.example/m.json", false},
      {"https:/evil.example/#x://updates.example.com/", false},
      {"https://evil.example\\@updates.example.com/", false},
      // Fetched in the clear, or not over HTTP at all.
      {"http://updates.example.com/m.json", false},
      {"ftp://updates.example.com/m.json", false},
      // Look-alikes: full-width letters, and a label that only starts like the host.
      {"https://\xef\xbd\x95pdates.example.com/x", false},
      {"https://updates.example.com-evil.net/x", false},
      {"https://updates.example.com:99999/x", false},
      {"https://updates example.com/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedHost(c.url, hosts), c.allowed) << c.url;
  EXPECT_FALSE(isAllowedHost("https://updates.example.com/x", {}));

  // IP literals match only the same address, however it is written, and never a name that starts alike.
  const std::vector<std::string> ips = {"127.0.0.1", "::1"};
  const Case ipCases[] = {
      {"https://127.0.0.1:8443/x", true},
      {"https://127.1/x", true},
      {"https://[::1]:8443/x", true},
      {"https://[0:0::1]/x", true},
      {"https://127.0.0.1.evil.example/x", false},
      {"https://127.0.0.1./x", false},  // a name of digits, looked up in DNS, not the address
      {"https://127.0.0.2/x", false},
  };
  for (const auto& c : ipCases) EXPECT_EQ(isAllowedHost(c.url, ips), c.allowed) << c.url;

  EXPECT_EQ(parseURL("no-scheme").err.text(), "invalid url (missing scheme)");
  EXPECT_EQ(parseURL("https://h:1/p").value.Hostname(), "h");
  EXPECT_TRUE(parseURL("https://u:p@h/").value.HasUserInfo);
  EXPECT_EQ(parseURL("https://a b/").err.text(), "invalid url: bad hostname");
}

TEST(Trust, PublicKeysDecodeToExactly32Bytes) {
  const std::string key = std::string(32, '\x07');
  EXPECT_EQ(decodePublicKey(base64Encode(key)), key);
  EXPECT_EQ(decodePublicKey(base64Encode(key.substr(0, 31))), "");
  EXPECT_EQ(decodePublicKey(base64Encode(key + "x")), "");
  EXPECT_EQ(decodePublicKey("not base64!"), "");
  EXPECT_EQ(decodePublicKey(""), "");
}

}  // namespace
}  // namespace vessa
