#pragma once

#include <cstdint>

namespace vessa {

// Redirects followed for one request; every hop must stay on HTTPS and on the request's host.
inline constexpr long kMaxRedirects = 10;

// Manifests are a few kilobytes; anything past this is not a manifest and is never parsed.
inline constexpr std::int64_t kManifestMaxBytes = 16 * 1024 * 1024;

}  // namespace vessa
