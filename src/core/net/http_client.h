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

namespace vessa {

// How the shared HTTPS client behaves. The defaults are the launcher's; tests change the CA bundle.
struct HttpClientSettings {
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::seconds KeepAliveInterval{30};
  bool TryHttp2 = true;
  long MaxIdleConnections = 64;
  std::chrono::seconds IdleConnectionTimeout{60};
  std::chrono::milliseconds TLSHandshakeTimeout{10'000};
  std::chrono::milliseconds ExpectContinueTimeout{1'000};
  std::chrono::milliseconds ResponseHeaderTimeout{20'000};
  // Once a response has begun, this long without a byte ends the exchange (tests shorten it).
  std::chrono::milliseconds IdleTimeout{kIdleTimeout};
  // A PEM bundle trusted beside the system's CAs; empty for none.
  std::string ExtraCaBundle;
  // Proxies as found in the environment when the client is made (see proxiesFromEnvironment).
  std::string HttpsProxy;
  std::string HttpProxy;
  std::string NoProxy;
};

// The launcher's settings: the table values, the build's extra CA bundle and the proxy environment.
HttpClientSettings defaultHttpClientSettings();

// Reads HTTPS_PROXY, HTTP_PROXY and NO_PROXY (upper case first, then lower case) into `s`.
void proxiesFromEnvironment(HttpClientSettings& s);

// One request. Only "Range" is ever added to what the client sends by default.
struct HttpRequest {
  std::string URL;
  bool Head = false;
  // When positive, the request carries "Range: bytes=N-".
  std::int64_t RangeFrom = 0;
  // Size of the receive buffer that body pieces are delivered from; 0 keeps the library's default.
  long BufferSize = 0;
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
