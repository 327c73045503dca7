#include "core/trust/semver.h"

#include <string>

#include "base/text_util.h"

namespace vessa {

Semver parseSemver(std::string_view v) {
  std::string s = trimSpace(v);
  std::string_view rest = s;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::uint64_t parts[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    std::size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    std::uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts[k] = n;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

int CompareSemver(std::string_view a, std::string_view b) {
  Semver x = parseSemver(a);
  Semver y = parseSemver(b);
  const std::uint64_t xs[3] = {x.Major, x.Minor, x.Patch};
  const std::uint64_t ys[3] = {y.Major, y.Minor, y.Patch};
  for (int k = 0; k < 3; ++k) {
    if (xs[k] < ys[k]) return -1;
    if (xs[k] > ys[k]) return 1;
  }
  return 0;
}

}  // namespace vessa
