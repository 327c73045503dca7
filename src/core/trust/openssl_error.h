#pragma once

#include <string_view>

#include "base/errors.h"

namespace vessa {

// The OpenSSL error queue of this thread as an Error "what: reason" (the queue is emptied), so a
// failing libcrypto call reports why instead of a bare "failed".
Error opensslError(std::string_view what);

// Frees this thread's OpenSSL state (its error queue above all) now rather than when the thread ends. A
// thread that ends after OpenSSL's exit handler has run never gets its state freed: call this last in a
// thread whose end the program does not wait for.
void releaseThreadOpensslState();

}  // namespace vessa
