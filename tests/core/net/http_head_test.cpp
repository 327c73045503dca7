/*
 * Three table-driven tests feed literal input to parseHttpHeadLine, redirectStaysOnHost and
 * probeResultOf and compare what comes back, without opening a connection. A row of a table is one
 * case, and the loop under it streams the row's input or status into a failed check so that the
 * row can be found. The tests share no state and do not depend on their order.
 */
#include "core/net/http_head.h"

#include <gtest/gtest.h>

#include "core/net/downloader.h"
#include "core/net/http_client.h"

namespace vessa {
namespace {

TEST(HttpHead, LinesReadAsStatusHeaderOrNeither) {
  using Kind = HttpHeadLine::Kind;
  struct Case {
    std::string line;
    Kind kind;
    long status;
    std::string name, value;
  };
  // A header splits at its first colon, so a colon inside the value survives; both sides are
  // trimmed and the name is lowered. A colon in first place still makes a header, with an empty
  // name.
  const Case cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n", Kind::Status, 206, "", ""},
      {"HTTP/2 302\r\n", Kind::Status, 302, "", ""},
      {"HTTP/1.1 2000 Too Long\r\n", Kind::Status, 200, "", ""},  // only three characters count
      {"HTTP/1.1\r\n", Kind::Status, 0, "", ""},                  // no space: no status
      {"HTTP/1.1 abc\r\n", Kind::Status, 0, "", ""},
      {"http/1.1 200 OK\r\n", Kind::Other, 0, "", ""},  // the version is upper case or this is no status line
      {"Content-Range:  bytes 0-99/1000 \r\n", Kind::Header, 0, "content-range", "bytes 0-99/1000"},
      {"  LOCATION : https://a.example/x:1\n", Kind::Header, 0, "location", "https://a.example/x:1"},
      {"X-Empty:\r\n", Kind::Header, 0, "x-empty", ""},
      {":no-name\r\n", Kind::Header, 0, "", "no-name"},
      {"\r\n", Kind::Other, 0, "", ""},
      {"no colon here\r\n", Kind::Other, 0, "", ""},
      {"", Kind::Other, 0, "", ""},
  };
  for (const auto& c : cases) {
    HttpHeadLine got = parseHttpHeadLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.status, c.status) << c.line;
    // Name and value are compared for header rows only; what the parser leaves in them for the
    // other kinds is not pinned down.
    if (c.kind == Kind::Header) {
      EXPECT_EQ(got.name, c.name) << c.line;
      EXPECT_EQ(got.value, c.value) << c.line;
    }
  }
}

TEST(HttpHead, RedirectsStayOnHttpsOnTheRequestsHost) {
  struct Case {
    std::string location;
    bool stays;
  };
  // A relative or scheme-less location takes what it lacks from the base URL. Hosts match without
  // regard to letter case or a final dot, and user info before an @ gives false even when the host
  // after it is the right one.
  const Case cases[] = {
      {"/other", true},
      {"other?q=1", true},
      {"https://A.Example./x", true},
      {"//a.example/x", true},
      {"https://a.example:8443/x", true},  // another port of the same host
      {"http://a.example/x", false},
      {"https://b.example/x", false},
      {"//b.example/x", false},
      {"https://u:p@a.example/x", false},
      {"https://a.example@b.example/x", false},
      {"https://a.example.b.example/x", false},
      {"ftp://a.example/x", false},
  };
  for (const auto& c : cases) {
    auto r = redirectStaysOnHost("https://a.example/dir/file", c.location, "a.example");
    ASSERT_FALSE(r.err) << c.location << ": " << r.err.text();
    EXPECT_EQ(r.value, c.stays) << c.location;
  }
  // The bracket of the IPv6 host is not closed, so the location cannot be parsed: that is an
  // error, not a plain false.
  EXPECT_TRUE(redirectStaysOnHost("https://a.example/", "https://[::1", "a.example").err);
}

TEST(HttpHead, AHeadAnswerTellsSizeAndRangesOnlyWhenItSucceeded) {
  struct Case {
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t total;
    bool ranges;
  };
  // A total of -1 means that the size is unknown, which covers a missing, zero, negative or too
  // large length. 9223372036854775807 is the largest 64-bit value and is kept; one more is not.
  // The 404 row loses both its length and its range support.
  const Case cases[] = {
      {200, {{"content-length", "1000"}, {"accept-ranges", "Bytes"}}, 1000, true},
      {204, {{"accept-ranges", "none"}}, -1, false},
      {200, {{"content-length", "0"}}, -1, false},
      {200, {{"content-length", "-1"}}, -1, false},
      {200, {{"content-length", "9223372036854775808"}}, -1, false},
      {200, {{"content-length", "9223372036854775807"}}, 9223372036854775807, false},
      {404, {{"content-length", "1000"}, {"accept-ranges", "bytes"}}, -1, false},
      {301, {{"content-length", "1000"}}, -1, false},
  };
  for (const auto& c : cases) {
    ProbeResult r = probeResultOf(HttpResponseHead{c.status, c.headers});
    EXPECT_EQ(r.Total, c.total) << c.status;
    EXPECT_EQ(r.AcceptRanges, c.ranges) << c.status;
  }
}

}  // namespace
}  // namespace vessa
