#include "core/trust/openssl_error.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <string>

namespace vessa {

Error opensslError(std::string_view what) {
  std::string text(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text += ": ";
    text += reason ? reason : "error " + std::to_string(code);
  }
  // Older entries describe the same failure; drop them so they do not surface in a later call.
  ERR_clear_error();
  return Error::New(std::move(text));
}

void releaseThreadOpensslState() { OPENSSL_thread_stop(); }

}  // namespace vessa
