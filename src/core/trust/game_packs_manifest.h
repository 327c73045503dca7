#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace vessa {

// One pack of the game manifest: a ZIP archive, where it lives, its hash and where it goes.
struct GamePackItem {
  std::string Name;
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
  std::string TargetDir;
  std::string Format;
};

// What the game manifest signs: the game version the packs produce and the packs themselves.
struct GamePacksPayload {
  std::string Version;
  std::string MinVersion;
  std::vector<GamePackItem> Packs;
  // True while "packs" was absent or null: an empty Packs is then signed as null rather than [].
  bool PacksNull = true;
};

// The signed game manifest envelope.
struct GamePacksManifest {
  GamePacksPayload Payload;
  std::string Signature;

  // Checks the signature over the canonical payload with a 32-byte public key, in this order:
  // "invalid public key", "invalid signature b64: %w" (the signature is trimmed first), "signature mismatch".
  [[nodiscard]] Error Verify(std::string_view publicKey) const;
};

// The exact bytes the publisher signs: compact JSON in member order, "minVersion" left out when empty.
std::string canonicalPayload(const GamePacksPayload& p);

void writeJson(JsonWriter& w, const GamePackItem& item);
void writeJson(JsonWriter& w, const GamePacksPayload& p);
void writeJson(JsonWriter& w, const GamePacksManifest& m);

// Members are matched exactly or else ignoring case; unknown members are ignored; "size" must be an
// integer that fits 64 bits. The error names the member path ("payload: packs: 1: size: ...").
Error decodeJson(const Json& j, GamePackItem& out);
Error decodeJson(const Json& j, GamePacksPayload& out);
Error decodeJson(const Json& j, GamePacksManifest& out);

// The most packs a game manifest may name: far above any real game, and low enough that a hostile list costs
// little memory before the signature is checked.
inline constexpr std::size_t kGameManifestMaxPacks = 10'000;

// The members of a game manifest, for parseJsonShaped.
const JsonShape& gamePacksManifestShape();

// Parses a manifest document and decodes it. Members it does not know are never built (the document is not
// trusted yet); more than kGameManifestMaxPacks packs are refused ("packs: more than N elements").
Error parseGamePacksManifest(std::string_view text, GamePacksManifest& out);

}  // namespace vessa
