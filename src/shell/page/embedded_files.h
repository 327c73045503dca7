#pragma once

#include <span>
#include <string_view>

namespace vessa::page {

// One file carried inside the program: its path relative to its folder ("assets/app.js") and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// The page's files (the built page, or the small built-in page when the page could not be built).
std::span<const EmbeddedFile> embeddedPageFiles();
// The launcher's icon: one 48 x 48 PNG, "vessa-launcher.png".
std::span<const EmbeddedFile> embeddedIconFiles();
// The page's bridge script, "bridge_script.js" (see bridge_script.h).
std::span<const EmbeddedFile> embeddedBridgeFiles();

}  // namespace vessa::page
