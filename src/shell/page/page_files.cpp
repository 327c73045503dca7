/*
 * Answers a web view's requests from embedded files held in memory. answerPageRequest checks the
 * origin, cuts the URI down to its path, looks that up and picks a content type from the bytes
 * first and the name second. A foreign origin and an unknown path get the same 404. The body is a
 * view of the file's data, not a copy.
 */
#include "shell/page/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vessa::page {

bool isSameOrigin(std::string_view origin, std::string_view uri) {
  if (origin.empty() || uri.size() < origin.size()) return false;
  for (size_t i = 0; i < origin.size(); ++i) {
    // Only the URI's character is lowered, so an origin holding a capital letter would match
    // nothing.
    if (std::tolower(static_cast<unsigned char>(uri[i])) != origin[i]) return false;
  }
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

std::optional<EmbeddedFile> findPageFile(std::span<const EmbeddedFile> files, std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  std::string_view rel = requestPath.substr(1);
  if (rel.empty()) rel = "index.html";
  for (const auto& f : files) {
    // Compared byte for byte with no decoding: "/a%20b" looks for a file named "a%20b", and case
    // counts.
    if (f.path == rel) return f;
  }
  return std::nullopt;
}

namespace {

std::string_view sniffPicture(std::string_view d) {
  if (d.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (d.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (d.starts_with("GIF87a") || d.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped.
  if (d.size() >= 12 && d.starts_with("RIFF") && d.substr(8, 4) == "WEBP") return "image/webp";
  if (d.size() >= 12 && d.substr(4, 4) == "ftyp") {
    const std::string_view brand = d.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
  }
  return {};
}

}  // namespace

std::string contentTypeFor(std::string_view path, std::string_view data) {
  if (std::string_view picture = sniffPicture(data); !picture.empty()) return std::string(picture);
  std::string ext;
  // A dot in a folder name is no extension: "a.b/readme" has a slash after its last dot, so ext
  // stays empty.
  if (auto dot = path.rfind('.'); dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  // The array size must equal the number of rows; a spare slot would have an empty key and give a
  // file without extension an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

PageResponse answerPageRequest(std::span<const EmbeddedFile> files, std::string_view origin, std::string_view uri) {
  PageResponse notFound{404, "Not Found", {}, {}};
  if (!isSameOrigin(origin, uri)) return notFound;
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  auto file = findPageFile(files, path);
  if (!file) return notFound;
  return {200, "OK", contentTypeFor(file->path, file->data), file->data};
}

}  // namespace vessa::page
