#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/errors.h"
#include "core/common/update_errors.h"
#include "core/net/http_client.h"
#include "core/net/net_limits.h"
#include "core/net/timeouts.h"

namespace vessa {

// One progress report of a download; passed by value to the caller's callback.
struct DownloadProgress {
  std::string URL;
  // The partial file being written (the destination with ".part" appended).
  std::string Path;
  // Bytes now in the partial file, resumed bytes included.
  std::int64_t BytesDone = 0;
  // Full size of the file; -1 when it was not learned.
  std::int64_t BytesTotal = 0;
  // Rate over the interval since the previous report; 0 in the first and the last report, and while waiting.
  std::int64_t SpeedBps = 0;
  // Whole seconds left at that rate; 0 when the total or the rate is unknown, and while waiting.
  std::int64_t EtaSec = 0;
  // No byte has come for Timeouts::StallNotice, or a failed attempt waits for the next one. Reports keep
  // coming (at least one a second) while it lasts, so the player sees the wait rather than a frozen speed.
  bool Waiting = false;
  // Whole seconds until the next attempt while waiting between attempts; 0 while an attempt runs.
  std::int64_t RetryInSec = 0;
};

using DownloadEmit = std::function<void(const DownloadProgress&)>;

// What DownloadFile fetches and how.
struct DownloadOptions {
  std::string URL;
  std::string DestPath;
  // Expected SHA-256 of the whole file in hexadecimal; empty or blank means no check.
  std::string ExpectedSHA256;
  // Further attempts after the first; 0 or less means Timeouts::DownloadRetries (4).
  int MaxRetries = 0;
  // Progress sink, called on the downloading thread; absent means reports are dropped.
  DownloadEmit Emit;
  // The most bytes the file may have; an attempt stops as soon as the body passes it. 0 means no cap.
  std::int64_t MaxBytes = 0;
};

// What a HEAD request told about a URL.
struct ProbeResult {
  // Full size from "Content-Length"; -1 when absent, unreadable or not positive.
  std::int64_t Total = -1;
  // "Accept-Ranges" mentions "bytes".
  bool AcceptRanges = false;
};

// The outcome of hashing a finished file against an expected value.
struct SHA256Check {
  bool Match = false;
  std::string Computed;
};

class DownloadReporter;

// Fetches files over HTTPS into place: resumable through a partial file, retried with growing waits,
// verified against a SHA-256 when one is given. One Downloader, and its client, serve the whole run
// and any number of downloads at once.
//
// Received bytes are kept through every failure: an outage, a refused or failed HEAD, a cancelled context.
// Only proof that they are wrong discards them: a checksum mismatch, a server that ignores the range (200),
// a partial file as long as the file or longer (416), or a total that differs from the one learned before.
class Downloader {
 public:
  // A downloader with the launcher's client settings.
  Downloader();
  // `timeouts` gives the retries, the back-off and the stall notice; the client's limits are in `settings`.
  explicit Downloader(HttpClientSettings settings, Timeouts timeouts = {});

  // Brings opts.URL to opts.DestPath. Blocks the calling thread until the file is in place, every
  // attempt failed (the last attempt's error), or the context ended (its error at once, never retried; the
  // partial file stays for a later call).
  [[nodiscard]] Error DownloadFile(const ContextPtr& ctx, const DownloadOptions& opts);

  // Caps the receive rate of all transfers of this downloader together, running ones included; 0 (or less)
  // removes the cap.
  void setSpeedLimit(std::int64_t bytesPerSec) { limit_->set(bytesPerSec); }
  std::int64_t speedLimit() const { return limit_->get(); }

  // One attempt: probe, request (resuming from the partial file when the server allows it), write loop.
  [[nodiscard]] Error downloadOnce(const ContextPtr& ctx, const std::string& url, const std::string& partPath,
                                   const DownloadEmit& emit);

  // The HEAD request; a failed or non-2xx answer gives total -1 and no range support.
  ProbeResult probe(const ContextPtr& ctx, const std::string& url);

  HttpClient& client() { return *client_; }
  const Timeouts& timeouts() const { return timeouts_; }

 private:
  // What one attempt of DownloadFile needs beyond downloadOnce: the size cap, and a SHA-256 computed
  // over the whole partial file while it is written (kept prefix first), so it is never read again.
  struct AttemptOptions {
    std::int64_t MaxBytes = 0;
    bool Hash = false;
    // The file's size as an earlier attempt learned it; -1 when none did. Another size means the file
    // changed on the server, and the kept bytes belong to the old one.
    std::int64_t KnownTotal = -1;
  };
  // On success and on failure, `*total` is the size learned (or -1).
  [[nodiscard]] Error attempt(const ContextPtr& ctx, const std::string& url, const std::string& partPath,
                              DownloadReporter& reporter, const AttemptOptions& opts, std::string* sha256Hex,
                              std::int64_t* total);
  // Waits `wait` before the next attempt, reporting the wait; the context's error when it ends meanwhile.
  [[nodiscard]] Error waitBeforeRetry(const ContextPtr& ctx, Context::Clock::duration wait, DownloadReporter& reporter);

  std::unique_ptr<HttpClient> client_;
  Timeouts timeouts_;
  std::shared_ptr<SpeedLimit> limit_ = std::make_shared<SpeedLimit>();
};

// What the head of a HEAD answer tells: nothing unless its status is 2xx.
ProbeResult probeResultOf(const HttpResponseHead& head);

// The full size of a file from a GET answer: the total of a 206 "Content-Range", else "Content-Length"
// (plus the offset for a 206 resumed from a positive offset), else -1.
std::int64_t inferTotal(std::int64_t offset, const HttpResponseHead& resp);

// Hashes a file and compares it with `expected` trimmed and lower-cased (inner spaces stay and never
// match). An error only when the file cannot be opened or read.
Result<SHA256Check> verifySHA256Stream(const std::string& path, const std::string& expected);

// A whole base-10 signed 64-bit number with an optional sign, as HTTP headers carry sizes.
bool parseInt64(std::string_view s, std::int64_t& out);

}  // namespace vessa
