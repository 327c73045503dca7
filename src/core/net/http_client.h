#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/errors.h"
#include "core/net/net_limits.h"
#include "core/net/timeouts.h"

namespace vessa {

// How the shared HTTPS client behaves. The defaults are the launcher's; tests change the CA bundle.
struct HttpClientSettings {
  std::chrono::milliseconds ConnectTimeout{Timeouts{}.Connect};
  std::chrono::seconds KeepAliveInterval{Timeouts{}.KeepAliveInterval};
  bool TryHttp2 = true;
  long MaxIdleConnections = 64;
  std::chrono::seconds IdleConnectionTimeout{Timeouts{}.IdleConnection};
  std::chrono::milliseconds TLSHandshakeTimeout{Timeouts{}.TLSHandshake};
  std::chrono::milliseconds ExpectContinueTimeout{Timeouts{}.ExpectContinue};
  std::chrono::milliseconds ResponseHeaderTimeout{Timeouts{}.ResponseHeaders};
  // Once a response has begun, this long without a byte ends the exchange (tests shorten it).
  std::chrono::milliseconds IdleTimeout{Timeouts{}.Idle};
  // A PEM bundle trusted beside the system's CAs; empty for none.
  std::string ExtraCaBundle;
  // Proxies as found in the environment when the client is made (see proxiesFromEnvironment).
  std::string HttpsProxy;
  std::string HttpProxy;
  std::string NoProxy;
};

// The launcher's settings: the client time limits of `timeouts`, the build's extra CA bundle and the proxy
// environment.
HttpClientSettings defaultHttpClientSettings(const Timeouts& timeouts = defaultTimeouts());

// One cap on the receive rate, shared by every transfer that carries it: a token bucket filled at the cap's
// rate that a transfer may run into debt by one network read. The client holds a transfer (libcurl's pause,
// so nothing is lost) while the bucket is in debt; a changed cap is seen by running transfers at their next
// read. 0 means no cap.
class SpeedLimit {
 public:
  using Clock = Context::Clock;

  void set(std::int64_t bytesPerSec);
  std::int64_t get() const { return rate_.load(); }
  // Counts bytes just received.
  void take(std::size_t n, Clock::time_point now);
  // How long a transfer must hold off before it receives more; zero when it may go on.
  Clock::duration holdFor(Clock::time_point now);

 private:
  void refillLocked(Clock::time_point now);

  std::atomic<std::int64_t> rate_{0};
  std::mutex mu_;
  double tokens_ = 0;  // bytes that may arrive at once; negative while in debt
  Clock::time_point last_{};
};

// Reads HTTPS_PROXY, HTTP_PROXY and NO_PROXY (upper case first, then lower case) into `s`.
void proxiesFromEnvironment(HttpClientSettings& s);

// One request. Only "Range" is ever added to what the client sends by default.
struct HttpRequest {
  std::string URL;
  bool Head = false;
  // When positive, the request carries "Range: bytes=N-".
  std::int64_t RangeFrom = 0;
  // When not negative, the range is closed: "Range: bytes=RangeFrom-RangeTo" (RangeFrom may then be 0).
  std::int64_t RangeTo = -1;
  // Size of the receive buffer that body pieces are delivered from; 0 keeps the library's default.
  long BufferSize = 0;
  // The cap the body is received under; none when empty.
  std::shared_ptr<SpeedLimit> Limit;
  // Receives each piece of the final response's body, with that response's status, on the client's
  // thread; an error ends the exchange with that error.
  std::function<Error(long status, std::string_view data)> Body;
};

// Status line and headers of the final response (after redirects).
struct HttpResponseHead {
  long Status = 0;
  // Names lower-cased, in the order received.
  std::vector<std::pair<std::string, std::string>> Headers;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient;

// A request in flight. All members may be called from any thread; the body callback runs on the
// client's thread. Destroying an exchange that has not ended cancels it and waits for the end.
class HttpExchange {
 public:
  struct Snapshot {
    bool HeadReady = false;  // the final response's status and headers are known
    bool Done = false;       // the exchange ended; Err tells how
    bool Held = false;       // the speed limit holds the body back: silence that is not the server's
    std::int64_t BodyBytes = 0;
    Error Err;
  };

  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Waits until the snapshot differs from `seen` in head, end or body bytes, or until `until`.
  Snapshot wait(const Snapshot& seen, Context::Clock::time_point until);
  // Waits for the end of the exchange.
  Snapshot waitDone();
  // Valid once HeadReady.
  HttpResponseHead head() const;
  // Ends the exchange with `why` unless it already ended; returns at once.
  void cancel(const Error& why);

  struct State;

 private:
  friend class HttpClient;
  HttpExchange(HttpClient* client, std::shared_ptr<State> state) : client_(client), state_(std::move(state)) {}
  HttpClient* client_;
  std::shared_ptr<State> state_;
};

// An HTTPS client whose connections are pooled and reused by every request of the run. It speaks HTTPS
// only, and follows a redirect only to HTTPS on the request's own host. One thread
// drives all transfers through a single connection cache; callers block on their own threads. The
// context of each request is checked by that thread every 50 ms in every phase (connect, TLS, waiting
// for headers, body), so a stalled transfer ends soon after its context does.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request bound to `ctx`.
  std::unique_ptr<HttpExchange> start(const ContextPtr& ctx, HttpRequest req);

  // New connections opened so far; the difference to the number of requests is what reuse saved.
  std::int64_t connectionsOpened() const { return connectionsOpened_.load(); }

  const HttpClientSettings& settings() const { return settings_; }

 private:
  friend class HttpExchange;
  struct Loop;
  // The client's thread: adds, cancels, drives and times every transfer.
  void run();
  void post(std::shared_ptr<HttpExchange::State> st, Error cancelWhy);

  HttpClientSettings settings_;
  std::string caBlob_;
  Error setupErr_;
  std::atomic<std::int64_t> connectionsOpened_{0};
  std::unique_ptr<Loop> loop_;
};

}  // namespace vessa
