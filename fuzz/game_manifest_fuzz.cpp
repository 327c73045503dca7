// The game manifest as it comes from the network: decode, verify, and the canonical form is stable.
#include "core/trust/game_packs_manifest.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  GamePacksManifest m;
  if (parseGamePacksManifest(std::string(fuzz::asText(data, size)), m)) return 0;
  const std::string key(32, '\x2a');
  (void)m.Verify(key);
  (void)m.Verify("");
  // The signed bytes are valid UTF-8 JSON that decode to a payload with the very same signed bytes.
  std::string canonical = canonicalPayload(m.Payload);
  GamePacksManifest again;
  std::string envelope = "{\"payload\":" + canonical + "}";
  fuzz::check(!parseGamePacksManifest(envelope, again), "canonical payload decodes", canonical);
  fuzz::check(canonicalPayload(again.Payload) == canonical, "canonical payload is stable", canonical);
  return 0;
}
