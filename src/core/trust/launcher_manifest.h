#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa {

// What the launcher manifest signs: the newest launcher, the lowest version allowed to run, and where
// the new launcher (and an updater) can be fetched.
struct MiniPayload {
  std::string Version;
  std::string MinVersion;
  std::string LauncherURL;
  std::string LauncherSHA256;
  std::string UpdaterURL;
  std::string UpdaterSHA256;
};

// The signed launcher manifest envelope.
struct MiniManifest {
  MiniPayload Payload;
  std::string Signature;

  // Checks the signature over the canonical payload with a 32-byte public key, in this order:
  // "invalid public key size", "missing signature", "signature not base64: %w" (decoded as received,
  // untrimmed), "invalid manifest signature".
  [[nodiscard]] Error Verify(std::string_view publicKey) const;
};

// The exact bytes the publisher signs: compact JSON in member order, optional members left out when empty.
std::string canonicalPayload(const MiniPayload& p);

void writeJson(JsonWriter& w, const MiniPayload& p);
void writeJson(JsonWriter& w, const MiniManifest& m);

// Members are matched exactly or else ignoring case; unknown members are ignored.
Error decodeJson(const Json& j, MiniPayload& out);
Error decodeJson(const Json& j, MiniManifest& out);

// Parses a manifest document and decodes it.
Error parseMiniManifest(std::string_view text, MiniManifest& out);

}  // namespace vessa
