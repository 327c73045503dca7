// Version texts from manifests and the version file.
#include "core/trust/semver.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string_view in = fuzz::asText(data, size);
  auto nl = in.find('\n');
  std::string_view a = in.substr(0, nl);
  // Without a newline, a is the whole input and b is empty.
  std::string_view b = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  (void)parseSemver(a);
  fuzz::check(CompareSemver(a, a) == 0, "a == a");
  // Exact negation also ties the magnitudes: 1 one way needs -1 the other, and 0 needs 0.
  fuzz::check(CompareSemver(a, b) == -CompareSemver(b, a), "compare is antisymmetric");
  return 0;
}
