#include "core/net/http_client.h"

#include <curl/curl.h>
#ifdef _WIN32
#include <openssl/crypto.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "base/text_util.h"
#include "core/common/build_settings.h"
#include "core/common/url.h"
#include "core/net/http_head.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

using Clock = Context::Clock;

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef _WIN32
    // The Windows build carries its own OpenSSL, whose configuration folder is a path baked in at build time
    // that any user of the machine could create: no configuration file is ever read. Whoever asks first
    // decides, so this comes before libcurl's own start-up.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::string envAny(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

Result<std::string> readWholeFile(const std::string& path) {
  auto text = platform::readWholeFile(path);
  if (text.err) return {{}, wrap("read " + path, text.err)};
  return text;
}

// "60 s", or "300 ms" for the short limits of tests.
std::string idleText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The kind of the libcurl results whose meaning is clear from the code alone; the rest keep only their text.
ErrorKind kindOfCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Network;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorKind::Tls;
    default:
      return ErrorKind::Unclassified;
  }
}

// The one place where a libcurl result becomes an Error.
Error curlError(std::string_view method, std::string_view url, CURLcode code, const char* detail) {
  std::string why = detail && *detail ? detail : curl_easy_strerror(code);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  return Error::New(kindOfCurlCode(code), std::string(method) + " " + std::string(url) + ": " + lowerFirstLetter(why));
}

}  // namespace

void proxiesFromEnvironment(HttpClientSettings& s) {
  s.HttpsProxy = envAny("HTTPS_PROXY", "https_proxy");
  s.HttpProxy = envAny("HTTP_PROXY", "http_proxy");
  s.NoProxy = envAny("NO_PROXY", "no_proxy");
}

HttpClientSettings defaultHttpClientSettings(const Timeouts& t) {
  HttpClientSettings s;
  s.ConnectTimeout = t.Connect;
  s.KeepAliveInterval = t.KeepAliveInterval;
  s.IdleConnectionTimeout = t.IdleConnection;
  s.TLSHandshakeTimeout = t.TLSHandshake;
  s.ExpectContinueTimeout = t.ExpectContinue;
  s.ResponseHeaderTimeout = t.ResponseHeaders;
  s.IdleTimeout = t.Idle;
  s.ExtraCaBundle = std::string(buildCaBundle());
  proxiesFromEnvironment(s);
  return s;
}

void SpeedLimit::set(std::int64_t bytesPerSec) {
  if (bytesPerSec < 0) bytesPerSec = 0;
  std::lock_guard lock(mu_);
  auto now = Clock::now();
  if (rate_.load() > 0) {
    refillLocked(now);
  } else {
    // Bytes received while there was no cap owe nothing to the new one.
    tokens_ = 0;
  }
  last_ = now;
  rate_.store(bytesPerSec);
  // A debt run up under a lower cap holds transfers for at most a second at the new one.
  if (bytesPerSec > 0) tokens_ = std::max(tokens_, -static_cast<double>(bytesPerSec));
}

void SpeedLimit::refillLocked(Clock::time_point now) {
  const auto rate = static_cast<double>(rate_.load());
  if (now > last_) tokens_ += rate * std::chrono::duration<double>(now - last_).count();
  last_ = now;
  // At most a quarter of a second's worth at once: the cap holds over any stretch longer than that.
  tokens_ = std::min(tokens_, rate / 4);
}

void SpeedLimit::take(std::size_t n, Clock::time_point now) {
  if (rate_.load() <= 0) return;
  std::lock_guard lock(mu_);
  refillLocked(now);
  tokens_ -= static_cast<double>(n);
}

SpeedLimit::Clock::duration SpeedLimit::holdFor(Clock::time_point now) {
  if (rate_.load() <= 0) return {};
  std::lock_guard lock(mu_);
  refillLocked(now);
  if (tokens_ >= 0) return {};
  auto rate = static_cast<double>(rate_.load());
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-tokens_ / rate));
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  std::string want = toLowerAscii(name);
  for (const auto& [k, v] : Headers) {
    if (k == want) return v;
  }
  return std::nullopt;
}

// Shared between the caller's exchange and the client's thread.
struct HttpExchange::State {
  EasyPtr easy;
  HttpRequest req;
  ContextPtr ctx;
  // The request's own host: every redirect must stay on it.
  std::string host;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Touched only by the client's thread while the transfer runs.
  Clock::time_point started;
  bool requestSent = false;
  Clock::time_point requestSentAt;
  bool gotStatusLine = false;
  long parsedStatus = 0;
  std::vector<std::pair<std::string, std::string>> pendingHeaders;
  // When the last byte of a response (status line, header or body) came in.
  Clock::time_point lastByteAt;
  Error bodyErr;
  Clock::time_point lastNotify;
  // The speed limit holds the transfer (libcurl's pause); the piece refused is delivered again later.
  bool held = false;

  // Guarded by mu.
  mutable std::mutex mu;
  std::condition_variable cv;
  HttpResponseHead head;
  Snapshot snap;
};

namespace {

using State = HttpExchange::State;

void publishHead(State& st) {
  std::lock_guard lock(st.mu);
  if (st.snap.HeadReady) return;
  st.head.Status = st.parsedStatus;
  st.head.Headers = st.pendingHeaders;
  st.snap.HeadReady = true;
  st.cv.notify_all();
}

const char* methodOf(const State& st) { return st.req.Head ? "HEAD" : "GET"; }

// A redirect is followed only to HTTPS on the request's own host: anything else could hand the transfer
// to a server the caller never chose, or to the clear. The error is what the exchange ends with.
Error checkRedirect(State& st, std::string_view location) {
  char* current = nullptr;
  curl_easy_getinfo(st.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
  auto stays = redirectStaysOnHost(current ? current : st.req.URL, location, st.host);
  std::string prefix = std::string(methodOf(st)) + " " + st.req.URL + ": redirect to " + std::string(location);
  if (stays.err) return wrap(prefix, stays.err);
  if (!stays.value) return Error::New(prefix + " refused: only https on " + st.host + " is followed");
  return {};
}

size_t onHeader(char* data, size_t size, size_t n, void* ud) {
  auto& st = *static_cast<State*>(ud);
  size_t len = size * n;
  st.lastByteAt = Clock::now();
  HttpHeadLine line = parseHttpHeadLine(std::string_view(data, len));
  if (line.kind == HttpHeadLine::Kind::Status) {
    // A new response begins (after a 1xx answer or a redirect): forget the previous one's headers.
    st.gotStatusLine = true;
    st.pendingHeaders.clear();
    st.parsedStatus = line.status;
    return len;
  }
  if (line.kind == HttpHeadLine::Kind::Header) {
    if (st.parsedStatus >= 300 && st.parsedStatus <= 399 && line.name == "location") {
      if (Error err = checkRedirect(st, line.value)) {
        st.bodyErr = err;
        return 0;  // ends the transfer before libcurl follows; bodyErr tells why
      }
    }
    st.pendingHeaders.emplace_back(std::move(line.name), std::move(line.value));
  }
  return len;
}

void setHeld(State& st, bool held) {
  st.held = held;
  std::lock_guard lock(st.mu);
  st.snap.Held = held;
}

size_t onBody(char* data, size_t size, size_t n, void* ud) {
  auto& st = *static_cast<State*>(ud);
  size_t len = size * n;
  auto arrived = Clock::now();
  if (st.req.Limit && len > 0) {
    if (st.req.Limit->holdFor(arrived) > Clock::duration::zero()) {
      setHeld(st, true);
      return CURL_WRITEFUNC_PAUSE;
    }
    st.req.Limit->take(len, arrived);
  }
  st.lastByteAt = arrived;
  publishHead(st);
  if (st.req.Body) {
    if (Error err = st.req.Body(st.parsedStatus, std::string_view(data, len))) {
      st.bodyErr = err;
      return 0;  // makes libcurl end the transfer with a write error; bodyErr tells the real cause
    }
  }
  std::lock_guard lock(st.mu);
  st.snap.BodyBytes += static_cast<std::int64_t>(len);
  // Waking the waiting caller for every network-sized piece costs more than the piece; it looks at
  // the count at least every 50 ms anyway.
  auto now = Clock::now();
  if (now - st.lastNotify >= std::chrono::milliseconds(20)) {
    st.lastNotify = now;
    st.cv.notify_all();
  }
  return len;
}

int onPrereq(void* ud, char*, char*, int, int) {
  auto& st = *static_cast<State*>(ud);
  st.requestSent = true;
  st.requestSentAt = Clock::now();
  st.gotStatusLine = false;
  return CURL_PREREQFUNC_OK;
}

// What callers handed to the client's thread since it last looked.
struct Queued {
  std::vector<std::shared_ptr<State>> adds;
  std::vector<std::pair<std::shared_ptr<State>, Error>> cancels;
  bool stopping = false;
};

void finish(State& st, Error err);

}  // namespace

// The client's thread and everything only it touches; each step of a turn of the thread is one method.
struct HttpClient::Loop {
  explicit Loop(std::atomic<std::int64_t>& opened) : connectionsOpened(opened) {}

  struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };
  std::unique_ptr<CURLM, MultiFree> multi;
  std::thread thread;
  std::atomic<std::int64_t>& connectionsOpened;

  std::mutex mu;
  bool stop = false;
  std::vector<std::shared_ptr<State>> toAdd;
  std::vector<std::pair<std::shared_ptr<State>, Error>> toCancel;

  std::unordered_map<CURL*, std::shared_ptr<State>> active;

  Queued takeQueued() {
    Queued q;
    std::lock_guard lock(mu);
    q.adds.swap(toAdd);
    q.cancels.swap(toCancel);
    q.stopping = stop;
    return q;
  }

  // Takes a running transfer off the multi handle and ends its exchange with `err`.
  void removeAndFinish(const std::shared_ptr<State>& st, Error err) {
    curl_multi_remove_handle(multi.get(), st->easy.get());
    curl_off_t connects = 0;
    if (curl_easy_getinfo(st->easy.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
      connectionsOpened += static_cast<std::int64_t>(connects);
    }
    active.erase(st->easy.get());
    finish(*st, std::move(err));
  }

  // Starts the new transfers and ends the cancelled ones, running or not yet started.
  void applyQueued(const Queued& q) {
    for (const auto& st : q.adds) {
      st->started = Clock::now();
      if (curl_multi_add_handle(multi.get(), st->easy.get()) != CURLM_OK) {
        finish(*st, Error::New("http client: cannot start request"));
        continue;
      }
      active.emplace(st->easy.get(), st);
    }
    for (const auto& [st, why] : q.cancels) {
      if (active.count(st->easy.get()))
        removeAndFinish(st, why);
      else
        finish(*st, why);
    }
  }

  void closeAll() {
    while (!active.empty()) removeAndFinish(active.begin()->second, Error::New("http client closed"));
  }

  // Ends the transfers libcurl reports finished. A cause the callbacks recorded, or the context's end,
  // says more than libcurl's code for the stop they asked for.
  void collectFinished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      std::shared_ptr<State> st = it->second;
      CURLcode code = msg->data.result;
      Error err;
      if (st->bodyErr)
        err = st->bodyErr;
      else if (code != CURLE_OK)
        err = st->ctx->err() ? st->ctx->err() : curlError(methodOf(*st), st->req.URL, code, st->errbuf);
      removeAndFinish(st, std::move(err));
    }
  }

  // Transfers held by their speed limit go on once it allows; a transfer is never idle while held. Gives
  // how soon the next held one may go on, at most 50 ms.
  std::chrono::milliseconds releaseHeld() {
    auto nextRelease = std::chrono::milliseconds(50);
    for (auto& [easy, st] : active) {
      if (!st->held || st->ctx->err()) continue;
      auto hold = st->req.Limit->holdFor(Clock::now());
      if (hold > Clock::duration::zero()) {
        nextRelease = std::min(nextRelease, std::chrono::ceil<std::chrono::milliseconds>(hold));
        continue;
      }
      setHeld(*st, false);
      st->lastByteAt = Clock::now();
      // May deliver the refused piece at once, and hold the transfer again.
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    return nextRelease;
  }

  // The transfers whose context ended or whose phase ran past its limit, each with the error it ends with:
  // deadlines and phase limits that libcurl does not enforce the way the launcher wants.
  std::vector<std::pair<std::shared_ptr<State>, Error>> overdue(const HttpClientSettings& s) const {
    auto now = Clock::now();
    std::vector<std::pair<std::shared_ptr<State>, Error>> out;
    for (const auto& [easy, st] : active) {
      if (Error err = st->ctx->err()) {
        out.emplace_back(st, err);
      } else if (Error late = phaseOverdue(*st, easy, s, now)) {
        out.emplace_back(st, late);
      }
    }
    return out;
  }

  static Error phaseOverdue(const State& st, CURL* easy, const HttpClientSettings& s, Clock::time_point now) {
    auto timedOut = [&](const std::string& what) {
      return curlError(methodOf(st), st.req.URL, CURLE_OPERATION_TIMEDOUT, what.c_str());
    };
    if (!st.requestSent) {
      curl_off_t connectUs = 0, tlsUs = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs);
      curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tlsUs);
      auto elapsed = now - st.started;
      if (connectUs == 0 && elapsed > s.ConnectTimeout) return timedOut("connect timeout");
      if (connectUs > 0 && tlsUs == 0 && elapsed - std::chrono::microseconds(connectUs) > s.TLSHandshakeTimeout) {
        return timedOut("tls handshake timeout");
      }
    } else if (!st.gotStatusLine && now - st.requestSentAt > s.ResponseHeaderTimeout) {
      return timedOut("timeout awaiting response headers");
    } else if (st.gotStatusLine && !st.held && now - st.lastByteAt > s.IdleTimeout) {
      return timedOut("idle timeout: no data for " + idleText(s.IdleTimeout));
    }
    return {};
  }
};

HttpClient::HttpClient(HttpClientSettings settings)
    : settings_(std::move(settings)), loop_(std::make_unique<Loop>(connectionsOpened_)) {
  globalInit();
  if (!settings_.ExtraCaBundle.empty()) {
    // A blob replaces the library's default bundle file, so the system bundle goes in first and the
    // extra CAs are added to it rather than trusted instead of it.
    EasyPtr probe(curl_easy_init());
    char* defaultBundle = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &defaultBundle) == CURLE_OK && defaultBundle) {
      auto system = readWholeFile(defaultBundle);
      if (!system.err) caBlob_ = std::move(system.value) + "\n";
    }
    auto extra = readWholeFile(settings_.ExtraCaBundle);
    if (extra.err)
      setupErr_ = wrap("ca bundle", extra.err);
    else
      caBlob_ += extra.value;
  }
  loop_->multi.reset(curl_multi_init());
  if (!loop_->multi) {
    setupErr_ = Error::New("http client: cannot create transfer handle");
    return;
  }
  curl_multi_setopt(loop_->multi.get(), CURLMOPT_MAXCONNECTS, settings_.MaxIdleConnections);
  curl_multi_setopt(loop_->multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  loop_->thread = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  if (loop_->thread.joinable()) {
    {
      std::lock_guard lock(loop_->mu);
      loop_->stop = true;
    }
    curl_multi_wakeup(loop_->multi.get());
    loop_->thread.join();
  }
}

namespace {

void finish(State& st, Error err) {
  std::lock_guard lock(st.mu);
  if (st.snap.Done) return;
  if (!st.snap.HeadReady) {
    st.head.Status = st.parsedStatus;
    st.head.Headers = st.pendingHeaders;
    st.snap.HeadReady = true;
  }
  st.snap.Done = true;
  st.snap.Err = std::move(err);
  st.cv.notify_all();
}

}  // namespace

namespace {

// What every transfer is told: the request, the client's limits and trust, and the proxy for its host.
// libcurl keeps a pointer into `caBlob` (no copy), which lives as long as the client.
void setTransferOptions(CURL* e, const HttpRequest& r, const HttpClientSettings& s, const UrlParts& target,
                        std::string& caBlob) {
  curl_easy_setopt(e, CURLOPT_URL, r.URL.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Manifests, packs and the launcher itself travel over HTTPS only, redirects included; checkRedirect
  // also keeps every hop on the request's host.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (r.Head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  if (r.RangeFrom > 0) curl_easy_setopt(e, CURLOPT_RANGE, (std::to_string(r.RangeFrom) + "-").c_str());
  // A closed range replaces the open one.
  if (r.RangeTo >= 0) {
    curl_easy_setopt(e, CURLOPT_RANGE, (std::to_string(r.RangeFrom) + "-" + std::to_string(r.RangeTo)).c_str());
  }
  if (r.BufferSize > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, r.BufferSize);
  // The whole connect, TLS included, is bounded by both phase limits; each phase is also bounded by
  // its own limit in the client's loop.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>((s.ConnectTimeout + s.TLSHandshakeTimeout).count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.KeepAliveInterval.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.KeepAliveInterval.count()));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, s.TryHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(s.IdleConnectionTimeout.count()));
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(s.ExpectContinueTimeout.count()));
  // Peer and host verification stay at libcurl's defaults (on); only the trusted set can grow.
#ifdef _WIN32
  // Players have no CA file: the Windows certificate store is the system's trusted set.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!caBlob.empty()) {
    curl_blob blob{caBlob.data(), caBlob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  // The proxy is always set explicitly so that libcurl's own environment rules do not apply; loopback
  // addresses never go through one.
  // Loopback is decided from the host libcurl will connect to, never from how the URL text begins.
  std::string proxy = target.Scheme == "https" ? s.HttpsProxy : s.HttpProxy;
  if (isLoopbackHost(target.Host)) proxy.clear();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  if (!s.NoProxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, s.NoProxy.c_str());
}

}  // namespace

std::unique_ptr<HttpExchange> HttpClient::start(const ContextPtr& ctx, HttpRequest req) {
  auto st = std::make_shared<State>();
  st->req = std::move(req);
  st->ctx = ctx ? ctx : Context::background();
  std::unique_ptr<HttpExchange> ex(new HttpExchange(this, st));
  if (setupErr_) {
    finish(*st, setupErr_);
    return ex;
  }
  auto target = parseUrlParts(st->req.URL);
  if (target.err) {
    finish(*st, wrap(std::string(methodOf(*st)) + " " + st->req.URL, target.err));
    return ex;
  }
  st->host = target.value.Host;
  st->easy.reset(curl_easy_init());
  CURL* e = st->easy.get();
  if (!e) {
    finish(*st, Error::New("http client: cannot create request handle"));
    return ex;
  }
  setTransferOptions(e, st->req, settings_, target.value, caBlob_);
  curl_easy_setopt(e, CURLOPT_PRIVATE, st.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, st.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, st.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, st.get());
  post(st, {});
  return ex;
}

void HttpClient::post(std::shared_ptr<State> st, Error cancelWhy) {
  {
    std::lock_guard lock(loop_->mu);
    if (cancelWhy)
      loop_->toCancel.emplace_back(std::move(st), std::move(cancelWhy));
    else
      loop_->toAdd.push_back(std::move(st));
  }
  curl_multi_wakeup(loop_->multi.get());
}

HttpExchange::~HttpExchange() {
  if (!state_) return;
  bool done;
  {
    std::lock_guard lock(state_->mu);
    done = state_->snap.Done;
  }
  if (!done) {
    cancel(Error::New("request abandoned"));
    waitDone();
  }
}

HttpExchange::Snapshot HttpExchange::wait(const Snapshot& seen, Context::Clock::time_point until) {
  std::unique_lock lock(state_->mu);
  state_->cv.wait_until(lock, until, [&] {
    const Snapshot& s = state_->snap;
    return s.Done != seen.Done || s.HeadReady != seen.HeadReady || s.BodyBytes != seen.BodyBytes;
  });
  return state_->snap;
}

HttpExchange::Snapshot HttpExchange::waitDone() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->snap.Done; });
  return state_->snap;
}

HttpResponseHead HttpExchange::head() const {
  std::lock_guard lock(state_->mu);
  return state_->head;
}

void HttpExchange::cancel(const Error& why) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->snap.Done) return;
  }
  client_->post(state_, why);
}

void HttpClient::run() {
  Loop& loop = *loop_;
  for (;;) {
    {
      // The queued exchanges are let go before the thread sleeps, so their owners see them released at once.
      Queued queued = loop.takeQueued();
      loop.applyQueued(queued);
      if (queued.stopping) {
        loop.closeAll();
        return;
      }
    }
    int running = 0;
    curl_multi_perform(loop.multi.get(), &running);
    loop.collectFinished();
    auto nextRelease = loop.releaseHeld();
    for (auto& [st, err] : loop.overdue(settings_)) loop.removeAndFinish(st, err);

    int timeoutMs = loop.active.empty() ? 1000 : static_cast<int>(std::max<std::int64_t>(nextRelease.count(), 1));
    curl_multi_poll(loop.multi.get(), nullptr, 0, timeoutMs, nullptr);
  }
}

}  // namespace vessa
