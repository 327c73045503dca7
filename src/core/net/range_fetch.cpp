/*
 * Fetches byte ranges and small whole files through the shared HTTP client, blocking the caller
 * while the body callback runs on the client's thread. A range answer is checked by status and
 * head before its first byte goes to the sink, and by byte count as the body arrives and ends.
 * Refusals carry one shared error as their cause, whatever their text says. Ranges can be merged
 * beforehand, trading some unneeded bytes for fewer requests.
 */
#include "core/net/range_fetch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/text_util.h"
#include "core/common/update_errors.h"
#include "core/net/downloader.h"

namespace vessa {

const Error& errRangesNotServed() {
  static const Error e = Error::New("the server does not serve ranges");
  return e;
}

const Error& errRangeRefused() {
  static const Error e = Error::New("range answer refused");
  return e;
}

const Error& errNotFound() {
  static const Error e = Error::New("not found (404)");
  return e;
}

namespace {

Error refused(const std::string& why) { return Error::WithCause("range answer refused: " + why, errRangeRefused()); }

// "bytes FROM-TO/TOTAL" exactly; anything else (a "*" total, a list, spaces inside) does not match.
bool contentRangeIs(const std::string& value, ByteRange r, std::int64_t total) {
  return trimSpace(value) ==
         "bytes " + std::to_string(r.From) + "-" + std::to_string(r.To) + "/" + std::to_string(total);
}

// A range answer's status: 206 is taken, a 200 means the server serves no ranges, anything else fails.
Error rangeStatusError(long status, const std::string& url) {
  if (status == 200) return errRangesNotServed();
  if (status != 206) return serverStatusError(status, "HTTP " + std::to_string(status) + " for a range of " + url);
  return {};
}

// Refuses a 206 head that does not describe exactly `range` of a file of `total` bytes.
Error rangeHeadError(const HttpResponseHead& head, ByteRange range, std::int64_t total) {
  auto type = head.header("content-type");
  if (type && startsWith(toLowerAscii(trimSpace(*type)), "multipart/")) return refused("a multipart answer");
  auto cr = head.header("content-range");
  if (!cr || !contentRangeIs(*cr, range, total)) {
    return refused("Content-Range \"" + cr.value_or("") + "\" for bytes " + std::to_string(range.From) + "-" +
                   std::to_string(range.To) + "/" + std::to_string(total));
  }
  std::int64_t length = -1;
  // A missing length passes, since the count of received bytes settles it at the end; one that is
  // unreadable or differs from the range is refused before the body is used.
  if (auto cl = head.header("content-length"); cl && (!parseInt64(trimSpace(*cl), length) || length != range.size())) {
    return refused("Content-Length " + *cl + " for a range of " + std::to_string(range.size()) + " bytes");
  }
  return {};
}

}  // namespace

Error fetchRange(HttpClient& client, const ContextPtr& ctx, const std::string& url, ByteRange range, std::int64_t total,
                 const std::function<Error(std::string_view)>& sink) {
  // Past this check the range holds at least one byte and its end is not negative, so the request
  // takes the closed form "bytes=From-To".
  if (range.From < 0 || range.To < range.From || range.To >= total) {
    return refused("range " + std::to_string(range.From) + "-" + std::to_string(range.To) + " outside " +
                   std::to_string(total) + " bytes");
  }
  HttpRequest req;
  req.URL = url;
  req.RangeFrom = range.From;
  req.RangeTo = range.To;
  std::int64_t received = 0;
  bool checked = false;
  // The exchange is known to the body callback once start() has returned, which it does at once.
  std::mutex mu;
  std::condition_variable cv;
  HttpExchange* exchange = nullptr;
  // The head is checked before the first byte is handed on: a wrong answer never reaches the sink.
  req.Body = [&](long status, std::string_view data) -> Error {
    if (!checked) {
      checked = true;
      {
        std::unique_lock lock(mu);
        // The first piece can arrive before the caller has stored the pointer, and the head is
        // read through it, so the client's thread waits here.
        cv.wait(lock, [&] { return exchange != nullptr; });
      }
      if (Error err = rangeStatusError(status, url)) return err;
      if (Error err = rangeHeadError(exchange->head(), range, total)) return err;
    }
    received += static_cast<std::int64_t>(data.size());
    // Counted before the sink runs: with a range of 100 bytes and two pieces of 60, the second
    // brings the count to 120 and is refused whole.
    if (received > range.size()) return refused("more bytes than the range holds");
    return sink(data);
  };
  auto ex = client.start(ctx, std::move(req));
  {
    std::lock_guard lock(mu);
    exchange = ex.get();
  }
  cv.notify_all();
  // The callback holds references to this function's locals, so the exchange must have ended
  // before they go out of scope.
  auto done = ex->waitDone();
  if (done.Err) return done.Err;
  if (!checked) {
    // An answer without a body: its status alone tells what it was.
    if (Error err = rangeStatusError(ex->head().Status, url)) return err;
  }
  // Also catches a 206 without a body, whose head was not checked: the range has at least one
  // byte, so a count of 0 cannot match.
  if (received != range.size()) {
    return refused("the answer ended after " + std::to_string(received) + " of " + std::to_string(range.size()) +
                   " bytes");
  }
  return {};
}

Result<std::string> fetchSmallFile(HttpClient& client, const ContextPtr& ctx, const std::string& url,
                                   std::int64_t maxBytes) {
  std::string out;
  HttpRequest req;
  req.URL = url;
  req.Body = [&](long status, std::string_view data) -> Error {
    if (status == 404) return errNotFound();
    if (status != 200) return serverStatusError(status, "HTTP " + std::to_string(status) + " for " + url);
    if (static_cast<std::int64_t>(out.size() + data.size()) > maxBytes) {
      return Error::New("larger than " + std::to_string(maxBytes) + " bytes: " + url);
    }
    out.append(data);
    return {};
  };
  auto ex = client.start(ctx, std::move(req));
  auto done = ex->waitDone();
  if (done.Err) return {{}, done.Err};
  const long status = ex->head().Status;
  // The callback does not run for an answer without a body, so the status is judged again here; an
  // empty 200 gives an empty string.
  if (status == 404) return {{}, errNotFound()};
  if (status != 200) return {{}, serverStatusError(status, "HTTP " + std::to_string(status) + " for " + url)};
  return {std::move(out), {}};
}

std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges, std::int64_t maxGap, std::size_t maxRequests) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.From < b.From; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    // Both ends are inclusive, hence the + 1: with maxGap 5, 0-9 and 15-19 join into 0-19, as 15
    // <= 9 + 1 + 5. Taking the larger end keeps a nested range from shortening the one around it.
    if (!out.empty() && r.From <= out.back().To + 1 + maxGap) {
      out.back().To = std::max(out.back().To, r.To);
    } else {
      out.push_back(r);
    }
  }
  // At least one range has to remain, or the loop below would look for a neighbour that does not
  // exist.
  maxRequests = std::max<std::size_t>(maxRequests, 1);
  while (out.size() > maxRequests) {
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      // Each difference is the gap plus one, so comparing them orders the gaps; on a tie the
      // earlier pair is joined.
      if (out[i + 1].From - out[i].To < out[best + 1].From - out[best].To) best = i;
    }
    out[best].To = std::max(out[best].To, out[best + 1].To);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return out;
}

}  // namespace vessa
