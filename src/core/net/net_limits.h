#pragma once

#include <chrono>
#include <cstdint>

namespace vessa {

// A transfer that has answered but then sends no byte for this long is ended; the downloader retries it
// and resumes where it stopped, so a stalled server costs a minute rather than a caller's whole deadline.
inline constexpr std::chrono::seconds kIdleTimeout{60};

// Further download attempts after the first when the caller asks for none.
inline constexpr int kDefaultMaxRetries = 4;

// Redirects followed for one request; every hop must stay on HTTPS and on the request's host.
inline constexpr long kMaxRedirects = 10;

// Manifests are a few kilobytes; anything past this is not a manifest and is never parsed.
inline constexpr std::int64_t kManifestMaxBytes = 16 * 1024 * 1024;

}  // namespace vessa
