#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/gtk/embedded_files.h"

namespace vessa::gtk {

// The page is served at the web root of this scheme and host; together they are the page's origin, which
// owns its local storage and is the only origin allowed to reach the bridge.
inline constexpr char kPageScheme[] = "vessa";
inline constexpr char kPageHost[] = "ui";
inline constexpr char kPageOrigin[] = "vessa://ui";
inline constexpr char kPageStartUri[] = "vessa://ui/index.html";

// True when `uri` is a document or resource of the page's own origin.
bool isPageOrigin(std::string_view uri);

// The embedded file for a request path ("/", "/index.html", "/assets/app.js"); "/" is the index.
// Paths are looked up as they stand, so no spelling can name anything outside the embedded set.
std::optional<EmbeddedFile> findPageFile(std::span<const EmbeddedFile> files, std::string_view requestPath);

// The content type to serve a file with: recognised picture signatures first (a picture's name may not
// match its encoding), then the file's extension; text types carry charset=utf-8.
std::string contentTypeFor(std::string_view path, std::string_view data);

}  // namespace vessa::gtk
