#include "core/trust/trust_anchors.h"

#include <gtest/gtest.h>

#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/semver.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Base64, RoundTripsEveryTailLength) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(base64Decode(base64Encode(s)).value, s);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, SkipsLineBreaksAndRejectsEverythingElse) {
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy\n").value, "foobar");
  EXPECT_EQ(base64Decode("Zm\n8=\r\n").value, "fo");
  struct Case {
    std::string text;
    std::string err;
  };
  const Case bad[] = {
      {" Zm9v", "illegal base64 data at input byte 0"}, {"Zm9v ", "illegal base64 data at input byte 4"},
      {"Zm9", "illegal base64 data at input byte 3"},   {"Zm8", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},  {"Zm8=Zm8=", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},  {"Zm=v", "illegal base64 data at input byte 3"},
  };
  for (const auto& c : bad) {
    auto r = base64Decode(c.text);
    EXPECT_EQ(r.err.text(), c.err) << "'" << c.text << "'";
  }
}

TEST(Ed25519, MatchesTheRfcVectorAndRejectsAnyChange) {
  // RFC 8032, section 7.1, test 1 (empty message).
  const std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string pub = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b");
  EXPECT_EQ(ed25519PublicKey(seed).value, pub);
  EXPECT_EQ(ed25519Sign(seed, "").value, sig);
  EXPECT_TRUE(ed25519Verify(pub, "", sig));
  EXPECT_FALSE(ed25519Verify(pub, "x", sig));
  std::string flipped = sig;
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pub, "", flipped));
  EXPECT_FALSE(ed25519Verify(pub, "", sig.substr(0, 63)));
  EXPECT_FALSE(ed25519Verify(pub.substr(0, 31), "", sig));

  auto pair = ed25519Generate();
  ASSERT_FALSE(pair.err);
  auto pem = ed25519SeedToPem(pair.value.Seed);
  ASSERT_FALSE(pem.err);
  EXPECT_NE(pem.value.find(std::string("BEGIN ") + "PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(ed25519SeedFromPem(pem.value).value, pair.value.Seed);
  EXPECT_TRUE(ed25519SeedFromPem("not a key").err);
}

TEST(Sha256, HashesFilesAndNormalisesHexText) {
  test::TempDir tmp;
  test::writeFile(tmp / "abc", "abc");
  EXPECT_EQ(fileSHA256Hex(tmp / "abc").value, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The system's own text for a missing file ("no such file or directory", on Windows "file not found").
  EXPECT_EQ(fileSHA256Hex(tmp / "missing").err.text(), platform::statPath(tmp / "missing").err.text());

  const std::string digest = "BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD";
  EXPECT_EQ(normalizeSHA256Hex("  " + digest + "\n").value,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    std::string in;
    std::string err;
  };
  const std::string d63(63, 'a');
  const Case bad[] = {
      {d63, "invalid sha256 length: 63"},
      {"", "invalid sha256 length: 0"},
      {d63 + "g", "invalid sha256 hex char: 'g'"},
      {"g" + d63, "invalid sha256 hex char: 'g'"},
      {d63.substr(0, 31) + '\t' + d63.substr(0, 32), "invalid sha256 hex char: '\\t'"},
      {d63.substr(0, 31) + '\x01' + d63.substr(0, 32), "invalid sha256 hex char: '\\x01'"},
      {d63.substr(0, 30) + "\xc3\xa9" + d63.substr(0, 32), "invalid sha256 hex char: '\xc3\xa9'"},
      {d63.substr(0, 29) + "\xe2\x80\xa8" + d63.substr(0, 32), "invalid sha256 hex char: '\\u2028'"},
      {d63.substr(0, 31) + "\xff" + d63.substr(0, 32), "invalid sha256 hex char: '\xef\xbf\xbd'"},
  };
  for (const auto& c : bad) EXPECT_EQ(normalizeSHA256Hex(c.in).err.text(), c.err);
}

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

TEST(Semver, ComparesNumbersAndIgnoresSuffixes) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"v1.2", "1.2.0", 0},    {"1.9.9", "1.10.0", -1}, {"2", "1.99.99", 1}, {"1.2.3-rc1", "1.2.3", 0},
      {"V1.0.0", "0.0.1", -1}, {"2.x.7", "2.0.7", 0},   {"", "0.0.0", 0},    {" v3.0.1 ", "3.0.0", 1},
      {"1.2.3.9", "1.2.3", 0}, {"1.0.0", "1.0.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
  Semver v = parseSemver("v1.2.3-beta.4");
  EXPECT_EQ(v.Major, 1u);
  EXPECT_EQ(v.Minor, 2u);
  EXPECT_EQ(v.Patch, 3u);
}

}  // namespace
}  // namespace vessa
