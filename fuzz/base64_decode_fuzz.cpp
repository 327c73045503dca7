// Base64 decoding of signature and key texts.
#include "core/trust/base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string_view in = fuzz::asText(data, size);
  auto decoded = base64Decode(in);
  if (!decoded.err) {
    // Whatever decodes re-encodes to a text that decodes to the same bytes.
    auto again = base64Decode(base64Encode(decoded.value));
    fuzz::check(!again.err && again.value == decoded.value, "decode(encode(decode(x))) == decode(x)");
  }
  auto round = base64Decode(base64Encode(in));
  fuzz::check(!round.err && round.value == in, "decode(encode(x)) == x");
  return 0;
}
