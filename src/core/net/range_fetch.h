#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/net/http_client.h"

namespace vessa {

// Bytes From..To of a file, both included.
struct ByteRange {
  std::int64_t From = 0;
  std::int64_t To = -1;
  std::int64_t size() const { return To - From + 1; }
  bool operator==(const ByteRange&) const = default;
};

// The identity of the error when a server answers a range request with the whole file (200): it serves no
// ranges, and whoever asked fetches the whole file instead.
const Error& errRangesNotServed();
// The identity of the error when a range answer disagrees with what was asked (another range, another total,
// a body of another length, a multipart answer): refused, nothing of it is used.
const Error& errRangeRefused();
// The identity of a 404 answer.
const Error& errNotFound();

// Fetches `range` of `url`, whose whole size the caller knows from a signed source (`total`), handing the
// bytes to `sink` in order. Only a 206 answer is taken, and only when its Content-Range names exactly that
// range of a file of `total` bytes and its body is exactly that long; the bytes a sink received from an
// answer that turns out to be refused must be thrown away by the caller (errRangeRefused). A 200 gives
// errRangesNotServed before a byte reaches the sink.
[[nodiscard]] Error fetchRange(HttpClient& client, const ContextPtr& ctx, const std::string& url, ByteRange range,
                               std::int64_t total, const std::function<Error(std::string_view)>& sink);

// A whole small file (a 200 answer of at most `maxBytes`); a 404 gives errNotFound.
[[nodiscard]] Result<std::string> fetchSmallFile(HttpClient& client, const ContextPtr& ctx, const std::string& url,
                                                 std::int64_t maxBytes);

// The ranges sorted and joined where they touch or where the gap between them is at most `maxGap` bytes,
// then joined further across the smallest gaps until there are at most `maxRequests` of them.
std::vector<ByteRange> mergeRanges(std::vector<ByteRange> ranges, std::int64_t maxGap, std::size_t maxRequests);

}  // namespace vessa
