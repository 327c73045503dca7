#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"

struct evp_md_ctx_st;

namespace vessa {

// SHA-256 over data fed in pieces, so large files are hashed without being held in memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The digest as 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  Result<std::string> finishHex();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
  bool failed_ = false;
};

// Bytes as lower-case hexadecimal text.
std::string hexLower(std::string_view bytes);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// SHA-256 of a whole file by streaming reads; an open or read failure is returned unchanged.
Result<std::string> fileSHA256Hex(const std::string& path);

// Trimmed, lower-cased and without inner spaces; "invalid sha256 length: %d" or
// "invalid sha256 hex char: %q" when the result is not 64 hexadecimal digits.
Result<std::string> normalizeSHA256Hex(std::string_view hex);

}  // namespace vessa
