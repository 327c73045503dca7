#pragma once

#include <string>

#include "base/errors.h"

namespace vessa::channel {

// How `serve` runs.
struct ServeOptions {
  std::string Root;
  std::string CertFile;
  std::string KeyFile;
  int Port = 8443;
};

// Serves the channel folder over HTTPS on 127.0.0.1 until SIGINT or SIGTERM: GET and HEAD of regular
// files, "Accept-Ranges: bytes", single byte ranges answered 206 with "Content-Range". Nothing outside
// the folder is ever served: ".." steps are refused and symbolic links must resolve inside it.
[[nodiscard]] Error serveChannel(const ServeOptions& opts);

// The file a request path names inside `rootCanonical`, or empty when it names nothing servable.
std::string resolveInside(const std::string& rootCanonical, const std::string& requestPath);

}  // namespace vessa::channel
