#include "core/common/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/text_util.h"

namespace vessa {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, TextFree>;

// One part of a parsed URL; `present` tells whether the URL had it at all.
std::string getPart(CURLU* u, CURLUPart part, bool& present) {
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(u, part, &raw, 0);
  CurlText text(raw);
  present = rc == CURLUE_OK;
  return present && text ? std::string(text.get()) : std::string();
}

std::string_view withoutTrailingDot(std::string_view h) {
  if (!h.empty() && h.back() == '.') h.remove_suffix(1);
  return h;
}

bool isIPv4Loopback(std::string_view h) {
  // Only a full dotted quad: libcurl has already turned the short and hexadecimal forms into one.
  int parts = 0;
  std::size_t i = 0;
  while (i <= h.size()) {
    std::size_t dot = h.find('.', i);
    std::string_view piece = h.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (piece.empty() || piece.size() > 3) return false;
    int v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace

namespace {

using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

Error urlError(CURLUcode rc) { return Error::New("invalid url: " + lowerFirstLetter(curl_url_strerror(rc))); }

Result<UrlParts> partsOf(CURLU* u) {
  UrlParts out;
  bool present = false;
  out.Scheme = toLowerAscii(getPart(u, CURLUPART_SCHEME, present));
  out.Host = getPart(u, CURLUPART_HOST, present);
  if (!present || out.Host.empty()) return {{}, Error::New("invalid url: no host")};
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    (void)getPart(u, part, present);
    out.HasUserInfo = out.HasUserInfo || present;
  }
  return {std::move(out), {}};
}

}  // namespace

Result<UrlParts> parseUrlParts(std::string_view url) {
  std::string s = trimSpace(url);
  if (s.find("://") == std::string::npos) return {{}, Error::New("invalid url (missing scheme)")};
  UrlPtr u(curl_url());
  if (!u) return {{}, Error::New("invalid url: out of memory")};
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK) return {{}, urlError(rc)};
  return partsOf(u.get());
}

Result<UrlParts> resolveUrlParts(std::string_view base, std::string_view location) {
  UrlPtr u(curl_url());
  if (!u) return {{}, Error::New("invalid url: out of memory")};
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0); rc != CURLUE_OK) {
    return {{}, urlError(rc)};
  }
  // The flags libcurl's own redirect handling uses, so the target read here is the one it would fetch.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
      rc != CURLUE_OK) {
    return {{}, urlError(rc)};
  }
  return partsOf(u.get());
}

bool sameHost(std::string_view a, std::string_view b) {
  // "127.0.0.1." is a DNS name made of digits, not the address 127.0.0.1: the dot is dropped for names only.
  auto digitsAndDots = [](std::string_view h) { return h.find_first_not_of("0123456789.") == std::string_view::npos; };
  if (!digitsAndDots(a)) a = withoutTrailingDot(a);
  if (!digitsAndDots(b)) b = withoutTrailingDot(b);
  return !a.empty() && toLowerAscii(a) == toLowerAscii(b);
}

bool isLoopbackHost(std::string_view host) {
  if (sameHost(host, "localhost")) return true;
  if (host == "[::1]") return true;
  return isIPv4Loopback(host);
}

}  // namespace vessa
