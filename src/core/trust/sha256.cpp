/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes or checks them as
 * hexadecimal text. The hasher starts its context on construction, takes pieces in order and then
 * yields one digest. A sticky flag carries an earlier failure to the end, so callers need to look
 * only at the final result. The string and file helpers both run through that hasher.
 */
#include "core/trust/sha256.h"

#include <openssl/evp.h>

#include <vector>

#include "base/text_util.h"
#include "base/utf8.h"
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
  // Read as unsigned, since a negative char would index before the table. The byte 0xa7 gives 10,
  // then 7, so "a7".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  // A failed hash gives empty text here, as the error is not passed on.
  return h.finishHex().value;
}

Result<std::string> fileSHA256Hex(const std::string& path) {
  auto opened = platform::File::open(path, platform::File::Mode::Read);
  if (opened.err) return {{}, opened.err};
  platform::File& f = opened.value;
  Sha256 h;
  std::vector<char> buf(platform::kIoBufferSize);
  for (;;) {
    auto n = f.read(buf.data(), buf.size());
    if (n.err) return {{}, n.err};
    if (n.value == 0) break;
    h.update(buf.data(), n.value);
  }
  return h.finishHex();
}

Result<std::string> normalizeSHA256Hex(std::string_view hex) {
  std::string s = toLowerAscii(trimSpace(hex));
  // A digest written as eight groups of eight has 71 characters and shrinks to 64 here.
  std::erase(s, ' ');
  if (s.size() != 64) return {{}, Error::New("invalid sha256 length: " + std::to_string(s.size()))};
  for (std::size_t i = 0; i < s.size();) {
    // nextRune moves i past the whole character, so the loop has no step of its own.
    char32_t c = nextRune(s, i);
    bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hexDigit) return {{}, Error::New("invalid sha256 hex char: " + quoteRune(c))};
  }
  return {std::move(s), {}};
}

}  // namespace vessa
