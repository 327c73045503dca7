#include "core/trust/launcher_manifest.h"

#include <gtest/gtest.h>

#include "core/trust/base64.h"
#include "core/trust/ed25519.h"

namespace vessa {
namespace {

TEST(MiniManifest, CanonicalPayloadLeavesOutEmptyOptionalMembers) {
  MiniPayload p{"1.2.0", "", "https://cdn.example/l.exe", "ab", "", ""};
  EXPECT_EQ(canonicalPayload(p),
            R"({"version":"1.2.0","launcherUrl":"https://cdn.example/l.exe","launcherSha256":"ab"})");
  p = {"1.2.0", "1.1.0", "https://x/l?a=1&b=2", "ab", "https://x/u", "cd"};
  EXPECT_EQ(canonicalPayload(p), R"({"version":"1.2.0","minVersion":"1.1.0","launcherUrl":"https://x/l?a=1\u0026b=2",)"
                                 R"("launcherSha256":"ab","updaterUrl":"https://x/u","updaterSha256":"cd"})");
  EXPECT_EQ(canonicalPayload(MiniPayload{}), R"({"version":"","launcherUrl":"","launcherSha256":""})");
}

TEST(MiniManifest, VerifyReportsEachFailureInItsOrder) {
  auto pair = ed25519Generate().value;
  MiniManifest good;
  good.Payload = {"1.2.0", "1.0.0", "https://cdn.example/l.exe", "ab", "", ""};
  good.Signature = base64Encode(ed25519Sign(pair.Seed, canonicalPayload(good.Payload)).value);

  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string want;
  };
  const std::string pub = pair.PublicKey;
  const Case cases[] = {
      {"good", pub, good.Signature, ""},
      {"trailing line break is skipped", pub, good.Signature + "\r\n", ""},
      {"absent key", "", good.Signature, "invalid public key size"},
      {"long key", pub + "x", good.Signature, "invalid public key size"},
      {"empty signature", pub, "", "missing signature"},
      {"blank signature", pub, " \n ", "missing signature"},
      {"trailing space is not trimmed", pub, good.Signature + " ",
       "signature not base64: illegal base64 data at input byte 88"},
      {"leading space is not trimmed", pub, " " + good.Signature,
       "signature not base64: illegal base64 data at input byte 0"},
      {"63-byte signature", pub, base64Encode(std::string(63, 'x')), "invalid manifest signature"},
  };
  for (const auto& c : cases) {
    MiniManifest m = good;
    m.Signature = c.signature;
    EXPECT_EQ(m.Verify(c.key).text(), c.want) << c.name;
  }
  MiniManifest changed = good;
  changed.Payload.MinVersion = "";
  EXPECT_EQ(changed.Verify(pub).text(), "invalid manifest signature");
}

TEST(MiniManifest, DecodesAndWritesTheEnvelope) {
  const std::string doc = R"({"Payload":{"VERSION":"2.0.0","launcherUrl":"u","launcherSha256":"h","x":[1]},
                              "signature":"c2ln","other":null})";
  MiniManifest m;
  ASSERT_FALSE(parseMiniManifest(doc, m));
  EXPECT_EQ(m.Payload.Version, "2.0.0");
  EXPECT_EQ(m.Signature, "c2ln");
  JsonWriter w;
  writeJson(w, m);
  EXPECT_EQ(w.str(), R"({"payload":{"version":"2.0.0","launcherUrl":"u","launcherSha256":"h"},"signature":"c2ln"})");

  EXPECT_EQ(parseMiniManifest(R"({"payload":{"updaterUrl":false}})", m).text(),
            "payload: updaterUrl: cannot convert boolean to text");
  EXPECT_TRUE(parseMiniManifest("not json", m));
  EXPECT_EQ(parseMiniManifest(R"({"payload":{"other":-1e999}})", m).text(), "number overflow parsing '-1e999'");
}

}  // namespace
}  // namespace vessa
