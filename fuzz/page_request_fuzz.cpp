// The addresses the page's web view asks for, as each desktop shell answers them: the GTK view's vessa://ui
// scheme handler and navigation policy, and the Win32 view's request filter and navigation check. Only files
// of the page's own origin are ever served, and the origin check never disagrees with a real URL parser.
#include <array>

#include "core/common/url.h"
#include "fuzz_support.h"
#include "shell/gtk/page_origin.h"
#include "shell/page/page_files.h"
#include "shell/win/page_channel.h"

namespace {

using vessa::page::EmbeddedFile;

constexpr std::array<EmbeddedFile, 4> kFiles{{
    {"index.html", "<!doctype html><title>page</title>"},
    {"assets/app.js", "console.log(1)"},
    {"assets/logo.png", "\x89PNG\r\n\x1A\n...."},
    {"favicon.ico", "ico"},
}};

bool isFileOfTable(std::string_view body) {
  for (const auto& f : kFiles) {
    if (f.data.data() == body.data() && f.data.size() == body.size()) return true;
  }
  return false;
}

void answersOnlyItsOrigin(std::string_view origin, std::string_view host, std::string_view uri) {
  using namespace vessa;
  const page::PageResponse r = page::answerPageRequest(kFiles, origin, uri);
  const bool same = page::isSameOrigin(origin, uri);
  if (r.status == 200) {
    fuzz::check(same && r.reason == "OK" && !r.contentType.empty() && isFileOfTable(r.body), "a file is served", uri);
    std::string_view path = uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    fuzz::check(path.find("..") == std::string_view::npos && path.find('%') == std::string_view::npos &&
                    path.find('\\') == std::string_view::npos,
                "a file is served under its own name only", uri);
  } else {
    fuzz::check(r.status == 404 && r.reason == "Not Found" && r.contentType.empty() && r.body.empty(),
                "anything else is not found", uri);
  }
  // What the view's own URL parser takes for the host is the page's host whenever the origin check passes.
  if (same) {
    auto parts = parseUrlParts(uri);
    if (!parts.err) {
      fuzz::check(!parts.value.HasUserInfo && sameHost(parts.value.Host, host), "the origin is the parsed host", uri);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  const std::string uri(fuzz::asText(data, size));
  answersOnlyItsOrigin(gtk::kPageOrigin, gtk::kPageHost, uri);
  answersOnlyItsOrigin(win::kPageOrigin, "vessa-launcher.invalid", uri);
  fuzz::check(gtk::isPageOrigin(uri) == page::isSameOrigin(gtk::kPageOrigin, uri), "the GTK view's origin check");
  fuzz::check(win::allowNavigation(uri) == page::isSameOrigin(win::kPageOrigin, uri), "the Win32 view's check");

  // The GTK view serves by the path WebKit reports: the part after the origin, before any query or fragment.
  if (gtk::isPageOrigin(uri)) {
    std::string_view path = std::string_view(uri).substr(std::string_view(gtk::kPageOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    auto file = page::findPageFile(kFiles, path);
    const page::PageResponse r = page::answerPageRequest(kFiles, gtk::kPageOrigin, uri);
    fuzz::check(file.has_value() == (r.status == 200), "both views serve the same files", uri);
  }
  // Any name and bytes get a content type.
  fuzz::check(!page::contentTypeFor(uri, uri).empty(), "every file has a content type");
  return 0;
}
