#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vessa {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// True when `signature` is a valid pure Ed25519 signature (no context, no pre-hashing) of `message`
// under the 32-byte `publicKey`; a key or signature of any other length never verifies.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// A key pair: the 32-byte private seed and the 32-byte public key.
struct Ed25519KeyPair {
  std::string Seed;
  std::string PublicKey;
};

// A fresh key pair from the system's random source.
Result<Ed25519KeyPair> ed25519Generate();

// The public key that belongs to a 32-byte private seed.
Result<std::string> ed25519PublicKey(std::string_view seed);

// The 64-byte signature of `message` under a 32-byte private seed.
Result<std::string> ed25519Sign(std::string_view seed, std::string_view message);

// A private seed as a PKCS#8 PEM text, the form other tools read, and back.
Result<std::string> ed25519SeedToPem(std::string_view seed);
Result<std::string> ed25519SeedFromPem(std::string_view pem);

}  // namespace vessa
