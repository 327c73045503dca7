#pragma once

#include <string_view>

#include "base/errors.h"

namespace vessa {

// The OpenSSL error queue of this thread as an Error "what: reason" (the queue is emptied), so a
// failing libcrypto call reports why instead of a bare "failed".
Error opensslError(std::string_view what);

}  // namespace vessa
