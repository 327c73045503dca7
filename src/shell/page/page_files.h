#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/page/embedded_files.h"

// The rules every desktop shell serves its embedded page by. Each shell gives the page an origin of its own
// ("vessa://ui" under WebKitGTK, a name under a reserved top-level domain for WebView2); the page is served
// at that origin's web root and nothing else ever runs in the view.
namespace vessa::page {

// True when `uri` is a document or resource of `origin` (scheme://host, lower case, no port, no path).
// Scheme and host compare without regard to case; the host must end where the origin ends, so
// "vessa://ui.example/" or "vessa://ui:1/" is another origin.
bool isSameOrigin(std::string_view origin, std::string_view uri);

// The embedded file for a request path ("/", "/index.html", "/assets/app.js"); "/" is the index.
// Paths are looked up as they stand, so no spelling can name anything outside the embedded set.
std::optional<EmbeddedFile> findPageFile(std::span<const EmbeddedFile> files, std::string_view requestPath);

// The content type to serve a file with: recognised picture signatures first (a picture's name may not
// match its encoding), then the file's extension; text types carry charset=utf-8.
std::string contentTypeFor(std::string_view path, std::string_view data);

// The answer to one request the view makes.
struct PageResponse {
  int status = 404;         // 200 or 404
  std::string reason;       // "OK" or "Not Found"
  std::string contentType;  // empty for 404
  std::string_view body;    // the embedded bytes (they live as long as the program)
};

// Answers a request for `uri` (a whole URL as the view reports it) from `files`: 200 with the file for a
// path of `origin`, 404 for anything else, including other origins. Query and fragment are ignored.
PageResponse answerPageRequest(std::span<const EmbeddedFile> files, std::string_view origin, std::string_view uri);

}  // namespace vessa::page
