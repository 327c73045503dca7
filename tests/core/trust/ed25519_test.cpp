/*
 * Checks the Ed25519 functions against a published vector, then damages the message, the signature
 * and the lengths one at a time. A freshly generated seed must also survive the way to PEM text
 * and back.
 */
#include "core/trust/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vessa {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  // Reads two digits at a time; the bound i + 1 drops an odd last digit instead of reading past
  // the end.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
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
  // Flips one bit and keeps the length, so only the signature check itself can notice it.
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pub, "", flipped));
  // A signature is 64 bytes and a public key 32. One byte less in either gives false.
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

}  // namespace
}  // namespace vessa
