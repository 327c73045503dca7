// A response head as a server sends it (lines ending in "\n"): each line read as the client reads it, a
// redirect's Location checked as the client checks it, and the sizes read as the downloader reads them.
#include <limits>

#include "core/common/url.h"
#include "core/net/downloader.h"
#include "core/net/http_client.h"
#include "core/net/http_head.h"
#include "fuzz_support.h"

namespace {

constexpr char kFrom[] = "https://updates.example.com/dir/file.zip";
constexpr char kHost[] = "updates.example.com";

bool blankAt(std::string_view s, std::size_t i) {
  return std::string_view(" \t\n\r\v\f").find(s[i]) != std::string_view::npos;
}

bool trimmed(std::string_view s) { return s.empty() || (!blankAt(s, 0) && !blankAt(s, s.size() - 1)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessa;
  std::string_view rest = fuzz::asText(data, size);
  HttpResponseHead head;
  bool ended = false;
  while (!rest.empty() && !ended) {
    std::size_t end = rest.find('\n');
    std::string_view raw = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(raw.size());
    HttpHeadLine line = parseHttpHeadLine(raw);
    fuzz::check((line.kind == HttpHeadLine::Kind::Status) == raw.starts_with("HTTP/"), "status lines begin HTTP/", raw);
    if (line.kind == HttpHeadLine::Kind::Status) {
      fuzz::check(line.status > -100 && line.status < 1000, "a status has at most three characters", raw);
      head.Status = line.status;
      head.Headers.clear();
      continue;
    }
    if (line.kind != HttpHeadLine::Kind::Header) continue;
    fuzz::check(line.name.find(':') == std::string::npos, "a header name ends at the first colon", raw);
    fuzz::check(trimmed(line.name) && trimmed(line.value), "header name and value are trimmed", raw);
    for (char c : line.name) fuzz::check(c < 'A' || c > 'Z', "header names are lower case", raw);
    if (head.Status >= 300 && head.Status <= 399 && line.name == "location") {
      auto stays = redirectStaysOnHost(kFrom, line.value, kHost);
      // An absolute target is where the redirect goes whatever it is read against.
      auto absolute = parseUrlParts(line.value);
      if (!absolute.err && !stays.err) {
        const bool same =
            absolute.value.Scheme == "https" && !absolute.value.HasUserInfo && sameHost(absolute.value.Host, kHost);
        fuzz::check(stays.value == same, "an absolute redirect target is judged as it stands", line.value);
      }
      // The client ends the transfer at a refused redirect.
      if (stays.err || !stays.value) ended = true;
    }
    head.Headers.emplace_back(std::move(line.name), std::move(line.value));
  }

  ProbeResult probe = probeResultOf(head);
  fuzz::check(probe.Total == -1 || probe.Total > 0, "a probed size is positive or unknown");
  for (std::int64_t offset :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
    std::int64_t total = inferTotal(offset, head);
    fuzz::check(total == -1 || total > 0, "a full size is positive or unknown");
  }
  return 0;
}
