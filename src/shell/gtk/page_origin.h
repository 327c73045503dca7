#pragma once

#include <string_view>

#include "shell/page/page_files.h"

namespace vessa::gtk {

// The page is served at the web root of this scheme and host; together they are the page's origin, which
// owns its local storage and is the only origin allowed to reach the bridge.
inline constexpr char kPageScheme[] = "vessa";
inline constexpr char kPageHost[] = "ui";
inline constexpr char kPageOrigin[] = "vessa://ui";
inline constexpr char kPageStartUri[] = "vessa://ui/index.html";

// True when `uri` is a document or resource of the page's own origin.
inline bool isPageOrigin(std::string_view uri) { return page::isSameOrigin(kPageOrigin, uri); }

}  // namespace vessa::gtk
