#include "core/trust/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "base/text_util.h"
#include "core/trust/openssl_error.h"
#include "platform/file_system.h"

namespace vessa {

void Sha256::CtxFree::operator()(evp_md_ctx_st* c) const { EVP_MD_CTX_free(c); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t n) {
  if (failed_ || n == 0) return;
  if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) failed_ = true;
}

Result<std::string> Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) {
    failed_ = true;
    return {{}, opensslError("sha256")};
  }
  failed_ = true;  // a finished context cannot take more data
  return {hexLower(std::string_view(reinterpret_cast<const char*>(digest), len)), {}};
}

std::string hexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finishHex().value;
}

Result<std::string> fileSHA256Hex(const std::string& path) {
  auto opened = platform::File::open(path, platform::File::Mode::Read);
  if (opened.err) return {{}, opened.err};
  platform::File& f = opened.value;
  Sha256 h;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    auto n = f.read(buf.data(), buf.size());
    if (n.err) return {{}, n.err};
    if (n.value == 0) break;
    h.update(buf.data(), n.value);
  }
  return h.finishHex();
}

namespace {

// Decodes one UTF-8 sequence at `i`; an invalid one gives U+FFFD and a length of 1.
char32_t nextRune(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xfffd;
  }
  char32_t cp = c & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++i;
    return 0xfffd;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Controls, separators and formatting characters would be invisible or break a log line.
bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7f) return false;
  if (c >= 0x80 && c <= 0xa0) return false;
  if (c == 0xad || c == 0x2028 || c == 0x2029 || c == 0xfeff) return false;
  if (c >= 0x200b && c <= 0x200f) return false;
  return true;
}

}  // namespace

std::string quoteRune(char32_t c) {
  std::string out = "'";
  switch (c) {
    case '\a':
      out += "\\a";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\v':
      out += "\\v";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default: {
      char buf[16];
      if (printable(c)) {
        appendUtf8(out, c);
      } else if (c < 0x80) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
        out += buf;
      } else if (c < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
        out += buf;
      }
    }
  }
  out += '\'';
  return out;
}

Result<std::string> normalizeSHA256Hex(std::string_view hex) {
  std::string s = toLowerAscii(trimSpace(hex));
  std::erase(s, ' ');
  if (s.size() != 64) return {{}, Error::New("invalid sha256 length: " + std::to_string(s.size()))};
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = nextRune(s, i);
    bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hexDigit) return {{}, Error::New("invalid sha256 hex char: " + quoteRune(c))};
  }
  return {std::move(s), {}};
}

}  // namespace vessa
