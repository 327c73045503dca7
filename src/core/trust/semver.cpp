/*
 * Orders version texts, first by their three numbers and then, in CompareVersions, by the
 * pre-release part. The number reader is lenient and turns unreadable pieces into 0, whereas
 * preReleaseOf is strict and gives an empty result unless all three numbers are plain digits.
 */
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
      // Stops at the first non-digit, so "0-beta" reads as 0. A short text leaves later parts at
      // 0: "1.2" gives (1, 2, 0), and "1.x.4" gives (1, 0, 4).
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

namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numeric identifiers by value (longer digit strings without leading zeros are larger), then the rest.
int compareIdentifier(std::string_view x, std::string_view y) {
  const bool xn = allDigits(x);
  const bool yn = allDigits(y);
  if (xn && yn) {
    while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
    while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
    // With leading zeros gone, the longer number is larger, so no conversion can overflow: "10"
    // beats "2" by length, and "007" equals "7".
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  if (xn != yn) return xn ? -1 : 1;
  return x == y ? 0 : (x < y ? -1 : 1);
}

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view preReleaseOf(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r')) {
    v.remove_prefix(1);
  }
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Both leading numbers need a dot after them, so "1.2-beta" yields nothing: after "1." no second
  // dot is found.
  for (int k = 0; k < 2; ++k) {
    const std::size_t dot = v.find('.');
    if (dot == std::string_view::npos || !allDigits(v.substr(0, dot))) return {};
    v.remove_prefix(dot + 1);
  }
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  if (digits == 0 || digits >= v.size() || v[digits] != '-') return {};
  std::string_view pre = v.substr(digits + 1);
  pre = pre.substr(0, pre.find('+'));
  while (!pre.empty() && (pre.back() == ' ' || pre.back() == '\t' || pre.back() == '\n' || pre.back() == '\r')) {
    pre.remove_suffix(1);
  }
  return pre;
}

int CompareVersions(std::string_view a, std::string_view b) {
  if (int byNumbers = CompareSemver(a, b); byNumbers != 0) return byNumbers;
  std::string_view x = preReleaseOf(a);
  std::string_view y = preReleaseOf(b);
  // A missing pre-release part ranks higher, so "1.3.0" against "1.3.0-rc.1" gives 1.
  if (x.empty() || y.empty()) {
    if (x.empty() == y.empty()) return 0;
    return x.empty() ? 1 : -1;
  }
  for (;;) {
    const std::size_t xd = x.find('.');
    const std::size_t yd = y.find('.');
    if (int c = compareIdentifier(x.substr(0, xd), y.substr(0, yd)); c != 0) return c;
    // Reached only when the identifiers so far are equal, so the list that ends first is lower:
    // "beta" comes before "beta.1". For "beta.2" and "beta.10" the second round decides, 2 against
    // 10.
    if (xd == std::string_view::npos || yd == std::string_view::npos) {
      if ((xd == std::string_view::npos) == (yd == std::string_view::npos)) return 0;
      return xd == std::string_view::npos ? -1 : 1;
    }
    x.remove_prefix(xd + 1);
    y.remove_prefix(yd + 1);
  }
}

}  // namespace vessa
