// The embedded page and the rules both desktop shells serve it by: the origin check, the lookup of a
// request, the content types, and the program's copy of the page against the folder it was built from.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

#include "shell/page/embedded_files.h"
#include "shell/page/page_files.h"
#include "support/temp_dir.h"

namespace vessa::page {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PageOrigin, OnlyThePagesOwnSchemeAndHost) {
  struct Case {
    const char* origin;
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"vessa://ui", "vessa://ui/index.html", true},
      {"vessa://ui", "vessa://ui/", true},
      {"vessa://ui", "vessa://ui", true},
      {"vessa://ui", "VESSA://UI/assets/x.js", true},
      {"vessa://ui", "vessa://ui#/tools", true},
      {"vessa://ui", "vessa://ui?x=1", true},
      {"vessa://ui", "vessa://ui.example/", false},
      {"vessa://ui", "vessa://ui:8080/", false},
      {"vessa://ui", "vessa://uix/", false},
      {"vessa://ui", "vessa://x@ui/", false},
      {"vessa://ui", "vessa://ui@evil/", false},
      {"vessa://ui", "https://ui/", false},
      {"vessa://ui", "file:///index.html", false},
      {"vessa://ui", "about:blank", false},
      {"vessa://ui", "data:text/html,vessa://ui/", false},
      {"vessa://ui", "", false},
      {"https://vessa-launcher.invalid", "https://vessa-launcher.invalid/index.html", true},
      {"https://vessa-launcher.invalid", "HTTPS://Vessa-Launcher.INVALID/hero.jpg", true},
      {"https://vessa-launcher.invalid", "http://vessa-launcher.invalid/", false},
      {"https://vessa-launcher.invalid", "https://vessa-launcher.invalid.example.com/", false},
      {"https://vessa-launcher.invalid", "https://vessa-launcher.invalid:443/", false},
      {"https://vessa-launcher.invalid", "https://vessa-launcher.invalid@evil.example/", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameOrigin(c.origin, c.uri), c.own) << c.origin << " " << c.uri;
}

TEST(PageFiles, LookupAndContentTypes) {
  const EmbeddedFile files[] = {
      {"index.html", "<!doctype html>"}, {"assets/app-1.js", "x"}, {"hero.jpg", "\xFF\xD8\xFF"}};
  struct Lookup {
    const char* path;
    const char* found;  // null: not found
  };
  // A request path starts with exactly one slash and the stored names have none, so one slash is
  // dropped and the rest must match a name exactly, including case. "/" alone stands for
  // index.html. "/../index.html" is looked up as it stands, not resolved.
  const Lookup lookups[] = {
      {"/", "index.html"},     {"/index.html", "index.html"}, {"/assets/app-1.js", "assets/app-1.js"},
      {"index.html", nullptr}, {"/INDEX.HTML", nullptr},      {"/../index.html", nullptr},
      {"/assets/", nullptr},   {"//index.html", nullptr},     {"", nullptr},
  };
  for (const auto& l : lookups) {
    // The assertion on a found file has to stop the test, since the next check dereferences the
    // result.
    auto f = findPageFile(files, l.path);
    if (l.found) {
      ASSERT_TRUE(f) << l.path;
      EXPECT_EQ(f->path, l.found);
    } else {
      EXPECT_FALSE(f) << l.path;
    }
  }

  struct Type {
    std::string path;
    // A string with its own length, because the AVIF sample begins with zero bytes that would end
    // a C string at once. Its 12 bytes are 4 of box size and 8 of "ftypavif". The literal is split
    // in two because "f" is a hex digit and would otherwise be read as part of \x1c.
    std::string data;
    const char* type;
  };
  // The extension counts in either case, as style.CSS shows, and only in the last path component:
  // the dot in "assets.d/noext" belongs to the folder, so the type falls back to plain bytes.
  const Type types[] = {
      {"index.html", "<html>", "text/html; charset=utf-8"},
      {"assets/index-Dw.js", "export{}", "text/javascript; charset=utf-8"},
      {"assets/style.CSS", "a{}", "text/css; charset=utf-8"},
      {"hero.jpg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      // The picture's name says JPEG, its bytes say AVIF: the bytes win.
      {"hero.jpg",
       std::string("\0\0\0\x1c"
                   "ftypavif",
                   12) +
           "rest",
       "image/avif"},
      {"icon.png", "\x89PNG\r\n\x1A\nrest", "image/png"},
      {"font.woff2", "wOF2", "font/woff2"},
      {"README", "text", "application/octet-stream"},
      {"assets.d/noext", "text", "application/octet-stream"},
  };
  for (const auto& t : types) EXPECT_EQ(contentTypeFor(t.path, t.data), t.type) << t.path;
}

// What the view gets for a whole request URL: the file with its type for a path of the page's origin, and
// 404 for everything else, so nothing outside the embedded set is ever answered with content.
TEST(PageFiles, AnswersRequestsForTheOriginOnly) {
  const EmbeddedFile files[] = {{"index.html", "<!doctype html>"}, {"assets/app-1.js", "export{}"}};
  constexpr std::string_view origin = "https://vessa-launcher.invalid";
  struct Case {
    const char* uri;
    int status;
    const char* type;
    const char* body;
  };
  // Query and fragment are cut off before the lookup, and an address without a path is answered
  // like "/". Percent escapes are not decoded: "%69ndex.html" would spell index.html but finds no
  // file.
  const Case cases[] = {
      {"https://vessa-launcher.invalid/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"https://vessa-launcher.invalid", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"https://vessa-launcher.invalid/index.html?v=2#/tools", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"https://vessa-launcher.invalid#/logs", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"https://vessa-launcher.invalid/assets/app-1.js", 200, "text/javascript; charset=utf-8", "export{}"},
      {"https://vessa-launcher.invalid/assets/missing.js", 404, "", ""},
      {"https://vessa-launcher.invalid/assets/../index.html", 404, "", ""},
      {"https://vessa-launcher.invalid/%69ndex.html", 404, "", ""},
      {"https://vessa-launcher.invalid.example/index.html", 404, "", ""},
      {"https://example.com/index.html", 404, "", ""},
      {"", 404, "", ""},
  };
  for (const auto& c : cases) {
    // A refused request yields a complete response too, with empty type and body, so every field
    // is compared in both outcomes.
    const PageResponse r = answerPageRequest(files, origin, c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.reason, c.status == 200 ? "OK" : "Not Found") << c.uri;
    EXPECT_EQ(r.contentType, c.type) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
  }
}

// The program carries exactly the page folder it was built from, byte for byte, and every file the document
// names is among them with a type a browser accepts for it.
TEST(EmbeddedPage, MatchesItsFolderAndHoldsEverythingTheDocumentNames) {
  const fs::path dir = VESSA_PAGE_DIR;
  size_t onDisk = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++onDisk;
    // The generic form uses forward slashes on every platform, as the embedded names do:
    // <folder>/assets/app.js becomes "assets/app.js" and is requested as "/assets/app.js".
    const std::string rel = e.path().lexically_relative(dir).generic_string();
    auto f = findPageFile(embeddedPageFiles(), "/" + rel);
    ASSERT_TRUE(f) << rel << " is not embedded";
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not two whole
    // files.
    EXPECT_TRUE(f->data == test::readFile(e.path().string())) << rel << " differs from its file";
  }
  // The loop has found each file of the folder in the program, so equal counts rule out an
  // embedded file that the folder lacks.
  EXPECT_EQ(embeddedPageFiles().size(), onDisk);

  auto index = findPageFile(embeddedPageFiles(), "/");
  ASSERT_TRUE(index);
  // The regex iterators point into this string, so it must outlive the loop below.
  const std::string html(index->data);
  // The group leaves out a leading "./" or "/": src="./assets/a.js" gives "assets/a.js". Excluding
  // the colon skips addresses with a scheme, which are not embedded.
  std::regex ref(R"((?:src|href)="\.?/?((?:assets/)?[^":]+\.(?:js|css)))");
  int refs = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), ref), end; it != end; ++it, ++refs) {
    const std::string rel = (*it)[1];
    auto f = findPageFile(embeddedPageFiles(), "/" + rel);
    ASSERT_TRUE(f) << "index.html names " << rel << " but it is not embedded";
    const std::string type = contentTypeFor(f->path, f->data);
    EXPECT_TRUE(type.starts_with(rel.ends_with(".js") ? "text/javascript" : "text/css")) << rel << ": " << type;
  }
  if (fs::exists(dir / "assets")) {
    // Without a minimum, a pattern that matched nothing would let the loop above pass without
    // checking a single reference.
    EXPECT_GE(refs, 2) << "the built page names its script and style sheet";
  }

  auto icon = embeddedIconFiles();
  // The size is asserted first because the checks below index the only entry.
  ASSERT_EQ(icon.size(), 1u);
  EXPECT_EQ(icon[0].path, "vessa-launcher.png");
  EXPECT_EQ(contentTypeFor(icon[0].path, icon[0].data), "image/png");
}

}  // namespace
}  // namespace vessa::page
