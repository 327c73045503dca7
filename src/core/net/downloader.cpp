#include "core/net/downloader.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/text_util.h"
#include "core/common/flush_behind.h"
#include "core/common/paths.h"
#include "core/trust/sha256.h"
#include "platform/file_system.h"

namespace vessa {

namespace {

using Clock = Context::Clock;

// How often a waiting download looks at its context between body pieces.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// Marks a body that arrived with a status this attempt will not write; the status decides the error.
const Error& errBodyRefused() {
  static const Error e = Error::New("response body refused");
  return e;
}

Error tooLargeError(std::int64_t maxBytes) {
  return Error::WithCause("download too large: more than " + std::to_string(maxBytes) + " bytes",
                          errDownloadTooLarge());
}

bool isContextError(const Error& err) { return is(err, errContextCanceled()) || is(err, errDeadlineExceeded()); }

Error httpStatusError(long status) { return serverStatusError(status, "http " + std::to_string(status)); }

// The partial file of one GET: opened on the first accepted body piece (or at the end for an empty
// body), appended to when resuming. Pieces are gathered in a 256 KiB buffer, so the disk sees few large
// writes whatever size the network delivers. A full buffer is hashed and written by a thread of the
// writer's own while the client's thread fills the next one: the client's thread, which receives every
// download, does no more than decrypt and copy. One buffer is on its way at a time, so a slow disk holds the
// transfer back instead of filling the memory. The downloading thread opens the file for an empty body and
// flushes it at the end; everything else goes through the mutex. Whatever is still buffered reaches the file
// when the writer goes away, so an interrupted attempt leaves every received byte for the next one to resume
// after.
class PartWriter {
 public:
  // `hash`, when given, already holds the file's first `offset` bytes and takes every byte written after.
  PartWriter(std::string path, std::int64_t offset, std::int64_t maxBytes, std::shared_ptr<Sha256> hash)
      : path_(std::move(path)),
        offset_(offset),
        maxBytes_(maxBytes),
        hash_(std::move(hash)),
        behind_(offset),
        flusher_([this] { (void)file_.sync(); }) {}
  ~PartWriter() {
    std::unique_lock lock(mu_);
    (void)flushLocked(lock);
    quit_ = true;
    lock.unlock();
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    flusher_.finish();
  }
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Accepts a piece of the body answered with `status`.
  Error write(long status, std::string_view data) {
    // A resumed request must continue at the offset (206); a fresh one takes the whole body.
    bool accepted = offset_ > 0 ? status == 206 : (status == 200 || status == 206);
    if (!accepted) return errBodyRefused();
    std::unique_lock lock(mu_);
    if (ioErr_) return ioErr_;
    // Nothing past the cap reaches the disk: an endless body stops here, not at the caller's deadline.
    if (maxBytes_ > 0 && static_cast<std::int64_t>(data.size()) > maxBytes_ - offset_ - received_) {
      return tooLargeError(maxBytes_);
    }
    received_ += static_cast<std::int64_t>(data.size());
    if (Error err = openLocked()) return err;
    if (fill_.capacity() == 0) fill_.reserve(platform::kIoBufferSize);
    while (!data.empty()) {
      const std::size_t n = std::min(data.size(), fill_.capacity() - fill_.size());
      fill_.insert(fill_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data.remove_prefix(n);
      if (fill_.size() == fill_.capacity()) {
        if (Error err = handOffLocked(lock)) return err;
      }
    }
    return {};
  }

  Error ensureOpen() {
    std::lock_guard lock(mu_);
    return openLocked();
  }

  // Writes what is buffered and closes the file, for the ways out that already carry an error.
  void closeQuietly() {
    std::unique_lock lock(mu_);
    (void)flushLocked(lock);
    flusher_.finish();
    (void)file_.close();
    closed_ = true;
  }

  // Writes what is buffered, flushes the file to the disk and closes it.
  Error syncAndClose() {
    std::unique_lock lock(mu_);
    if (!file_.isOpen()) return {};
    if (Error err = flushLocked(lock)) return err;
    flusher_.finish();
    if (Error err = file_.sync()) return err;
    closed_ = true;
    return file_.close();
  }

 private:
  Error openLocked() {
    if (file_.isOpen()) return {};
    if (openErr_) return openErr_;
    // Once closed, never reopened: a truncating open would throw away what was written.
    if (closed_) return Error::WithCause("partial file already closed", errDownloadCutOff());
    auto mode = offset_ > 0 ? platform::File::Mode::WriteAppend : platform::File::Mode::WriteTruncate;
    auto opened = platform::File::open(path_, mode, 0644);
    if (opened.err) {
      openErr_ = opened.err;
      return openErr_;
    }
    file_ = std::move(opened.value);
    return {};
  }

  // Hashes and writes `buf`; the caller owns the file for the time. The disk is asked to write as the file
  // grows, and the file is flushed behind the writing on a thread of its own, so that the flush at the end
  // finds little left to write: a slow disk then adds one flush of a few MiB to a download, not one of all
  // of it.
  Error put(const std::vector<char>& buf) {
    if (hash_) hash_->update(buf.data(), buf.size());
    if (Error err = file_.writeAll(buf.data(), buf.size())) return err;
    behind_.wrote(file_, static_cast<std::int64_t>(buf.size()));
    flusher_.wrote(static_cast<std::int64_t>(buf.size()));
    return {};
  }

  // Gives the full buffer to the writing thread, once the one before is written.
  Error handOffLocked(std::unique_lock<std::mutex>& lock) {
    cv_.wait(lock, [this] { return !busy_; });
    if (ioErr_) return ioErr_;
    std::swap(fill_, inFlight_);
    fill_.clear();
    if (fill_.capacity() == 0) fill_.reserve(platform::kIoBufferSize);
    busy_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { writeLoop(); });
    cv_.notify_all();
    return {};
  }

  void writeLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_) return;
      // The file and the hash are this thread's while busy_ is set: every other use waits for it to clear.
      lock.unlock();
      Error err = put(inFlight_);
      lock.lock();
      if (err && !ioErr_) ioErr_ = err;
      inFlight_.clear();
      busy_ = false;
      cv_.notify_all();
    }
  }

  // Waits for the buffer on its way, then writes the one being filled.
  Error flushLocked(std::unique_lock<std::mutex>& lock) {
    cv_.wait(lock, [this] { return !busy_; });
    if (ioErr_) return ioErr_;
    if (fill_.empty() || !file_.isOpen()) return {};
    Error err = put(fill_);
    fill_.clear();
    if (err) ioErr_ = err;
    return err;
  }

  std::string path_;
  std::int64_t offset_;
  std::int64_t maxBytes_;
  std::shared_ptr<Sha256> hash_;
  std::int64_t received_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  platform::File file_;
  std::vector<char> fill_;      // being filled by the client's thread
  std::vector<char> inFlight_;  // being hashed and written while busy_
  bool busy_ = false;
  bool quit_ = false;
  Error ioErr_;  // the first failed write: every later one gives it
  platform::WriteBehind behind_;
  FlushBehind flusher_;  // after file_: it goes first
  std::thread thread_;
  Error openErr_;
  bool closed_ = false;
};

// Ends an exchange that is no longer wanted and waits until the client let go of it.
void abandon(HttpExchange& ex, const Error& why) {
  ex.cancel(why);
  (void)ex.waitDone();
}

std::int64_t partialSize(const std::string& path) {
  // A link at the partial file's name is no download of ours: resuming would read and extend whatever it
  // points to. The link goes (never its target) and the download starts afresh.
  if (platform::isSymbolicLink(path)) {
    (void)platform::removeSymbolicLink(path);
    return 0;
  }
  auto info = platform::statPath(path);
  return !info.err && info.value.isRegular ? info.value.size : 0;
}

}  // namespace

// Turns what the attempts of one download see into progress reports: those of flowing bytes, and while
// nothing comes from the server or the next attempt is due, a waiting report at least every second, so
// the player never looks at a frozen speed.
class DownloadReporter {
 public:
  DownloadReporter(const DownloadEmit& emit, std::string url, std::string path, const Timeouts& timeouts)
      : emit_(emit),
        url_(std::move(url)),
        path_(std::move(path)),
        stallNotice_(timeouts.StallNotice),
        waitingInterval_(timeouts.WaitingReportInterval),
        flowingInterval_(timeouts.ProgressReportInterval) {}

  // How often reports come while bytes flow, and while the download waits.
  Clock::duration flowingInterval() const { return flowingInterval_; }
  Clock::duration waitingInterval() const { return waitingInterval_; }

  // What a waiting report shows.
  void setPosition(std::int64_t done, std::int64_t total) {
    done_ = done;
    total_ = total;
  }

  // A report while bytes come, or an attempt's first or last report.
  void flowing(std::int64_t done, std::int64_t total, std::int64_t speed, std::int64_t eta) {
    setPosition(done, total);
    lastActivity_ = Clock::now();
    lastWaiting_.reset();
    send(speed, eta, false, 0);
  }

  // Something came from the server, or the speed limit held the transfer back: the silence is not the
  // server's.
  void active(Clock::time_point now) { lastActivity_ = now; }

  // Nothing came: once the silence is longer than the stall notice, the download is waiting.
  void silent(Clock::time_point now) {
    if (now - lastActivity_ < stallNotice_) return;
    if (lastWaiting_ && now - *lastWaiting_ < waitingInterval_) return;
    lastWaiting_ = now;
    send(0, 0, true, 0);
  }

  // Between attempts, `left` until the next one.
  void retryIn(Clock::duration left) {
    lastWaiting_ = Clock::now();
    auto secs = std::chrono::ceil<std::chrono::seconds>(left).count();
    send(0, 0, true, std::max<std::int64_t>(secs, 1));
  }

 private:
  void send(std::int64_t speed, std::int64_t eta, bool waiting, std::int64_t retryIn) {
    if (emit_) emit_(DownloadProgress{url_, path_, done_, total_, speed, eta, waiting, retryIn});
  }

  const DownloadEmit& emit_;
  std::string url_;
  std::string path_;
  Clock::duration stallNotice_;
  Clock::duration waitingInterval_;
  Clock::duration flowingInterval_;
  std::int64_t done_ = 0;
  std::int64_t total_ = -1;
  Clock::time_point lastActivity_ = Clock::now();
  std::optional<Clock::time_point> lastWaiting_;
};

namespace {

// Waits for the final response's head, or for the end of the exchange, or for the context.
HttpExchange::Snapshot waitHead(HttpExchange& ex, const ContextPtr& ctx, DownloadReporter* reporter) {
  HttpExchange::Snapshot seen;
  for (;;) {
    seen = ex.wait(seen, Clock::now() + kWaitSlice);
    if (seen.HeadReady || seen.Done) {
      if (reporter && seen.HeadReady) reporter->active(Clock::now());
      return seen;
    }
    if (Error err = ctx->err()) {
      abandon(ex, err);
      return ex.waitDone();
    }
    if (reporter) reporter->silent(Clock::now());
  }
}

ProbeResult probeWith(HttpClient& client, const ContextPtr& ctx, const std::string& url, DownloadReporter* reporter) {
  HttpRequest req;
  req.URL = url;
  req.Head = true;
  auto ex = client.start(ctx, std::move(req));
  HttpExchange::Snapshot s = waitHead(*ex, ctx, reporter);
  if (!s.Done) s = ex->waitDone();
  if (s.Err) return {};
  return probeResultOf(ex->head());
}

}  // namespace

bool parseInt64(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return false;
  }
  std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

ProbeResult probeResultOf(const HttpResponseHead& head) {
  ProbeResult r;
  if (head.Status < 200 || head.Status > 299) return r;
  if (auto ar = head.header("Accept-Ranges")) r.AcceptRanges = toLowerAscii(*ar).find("bytes") != std::string::npos;
  if (auto cl = head.header("Content-Length")) {
    std::int64_t total = 0;
    if (parseInt64(*cl, total) && total > 0) r.Total = total;
  }
  return r;
}

std::int64_t inferTotal(std::int64_t offset, const HttpResponseHead& resp) {
  if (resp.Status == 206) {
    if (auto cr = resp.header("Content-Range")) {
      // Split at every "/": exactly two pieces, the second the full size ("bytes 0-99/1000").
      std::string_view v = *cr;
      auto slash = v.find('/');
      if (slash != std::string_view::npos && v.find('/', slash + 1) == std::string_view::npos) {
        std::int64_t total = 0;
        if (parseInt64(v.substr(slash + 1), total) && total > 0) return total;
      }
    }
  }
  if (auto cl = resp.header("Content-Length")) {
    std::int64_t length = 0;
    if (parseInt64(*cl, length) && length > 0) {
      if (resp.Status == 206 && offset > 0) {
        // A length that does not fit beside what is already here tells no size.
        if (length > std::numeric_limits<std::int64_t>::max() - offset) return -1;
        return offset + length;
      }
      return length;
    }
  }
  return -1;
}

Result<SHA256Check> verifySHA256Stream(const std::string& path, const std::string& expected) {
  std::string want = toLowerAscii(trimSpace(expected));
  auto got = fileSHA256Hex(path);
  if (got.err) return {{}, got.err};
  SHA256Check check;
  check.Match = got.value == want;
  check.Computed = std::move(got.value);
  return {std::move(check), {}};
}

Downloader::Downloader() : Downloader(defaultHttpClientSettings()) {}

Downloader::Downloader(HttpClientSettings settings, Timeouts timeouts)
    : client_(std::make_unique<HttpClient>(std::move(settings))), timeouts_(timeouts) {}

ProbeResult Downloader::probe(const ContextPtr& ctx, const std::string& url) {
  return probeWith(*client_, ctx, url, nullptr);
}

Error Downloader::downloadOnce(const ContextPtr& ctx, const std::string& url, const std::string& partPath,
                               const DownloadEmit& emit) {
  DownloadReporter reporter(emit, url, partPath, timeouts_);
  std::int64_t total = -1;
  return attempt(ctx, url, partPath, reporter, {}, nullptr, &total);
}

namespace {

// The SHA-256 state after the first `length` bytes of the kept partial file.
Result<std::shared_ptr<Sha256>> hashPrefix(const ContextPtr& ctx, const std::string& path, std::int64_t length) {
  auto hash = std::make_shared<Sha256>();
  auto opened = platform::File::open(path, platform::File::Mode::Read);
  if (opened.err) return {{}, opened.err};
  std::vector<char> buf(platform::kIoBufferSize);
  std::int64_t left = length;
  while (left > 0) {
    if (Error err = ctx->err()) return {{}, err};
    auto n =
        opened.value.read(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, platform::kIoBufferSize)));
    if (n.err) return {{}, n.err};
    if (n.value == 0) return {{}, Error::WithCause("partial file shrank while being read", errDownloadCutOff())};
    hash->update(buf.data(), n.value);
    left -= static_cast<std::int64_t>(n.value);
  }
  return {std::move(hash), {}};
}

}  // namespace

namespace {

// How much of the kept partial file an attempt resumes after, and the hash of that prefix when the
// download is hashed. Only the context's end is an error: a prefix that cannot be used is removed and the
// attempt starts from the first byte.
struct KeptPrefix {
  std::int64_t offset = 0;
  std::shared_ptr<Sha256> hash;
};

Result<KeptPrefix> keptPrefix(const ContextPtr& ctx, const std::string& partPath, std::int64_t offset,
                              std::int64_t maxBytes, bool hashed, std::int64_t knownTotal, std::int64_t probedTotal) {
  KeptPrefix kept{offset, nullptr};
  if (kept.offset > 0) {
    // A kept prefix at or past the cap cannot be the start of an acceptable file, and one of a file whose
    // size has changed since is the start of another file.
    bool pastCap = maxBytes > 0 && kept.offset >= maxBytes;
    bool changed = probedTotal > 0 && knownTotal > 0 && probedTotal != knownTotal;
    if (pastCap || changed) {
      (void)platform::removeFile(partPath);
      kept.offset = 0;
    }
  }
  if (hashed && kept.offset > 0) {
    auto prefix = hashPrefix(ctx, partPath, kept.offset);
    if (isContextError(prefix.err)) return {{}, prefix.err};
    if (prefix.err) {
      // A partial file that cannot be read back cannot be vouched for: start over.
      (void)platform::removeFile(partPath);
      kept.offset = 0;
    } else {
      kept.hash = std::move(prefix.value);
    }
  }
  return {std::move(kept), {}};
}

// The GET of one attempt: its exchange and the partial file its body goes to. Every way out leaves the
// received bytes in the partial file, while the client's thread may still hold the writer for a moment.
class PartGet {
 public:
  PartGet(HttpClient& client, const ContextPtr& ctx, const std::string& url, const std::string& partPath,
          std::int64_t maxBytes, std::shared_ptr<SpeedLimit> limit)
      : client_(client), ctx_(ctx), url_(url), partPath_(partPath), maxBytes_(maxBytes), limit_(std::move(limit)) {}
  PartGet(const PartGet&) = delete;
  PartGet& operator=(const PartGet&) = delete;
  ~PartGet() {
    ex_.reset();
    if (writer_) writer_->closeQuietly();
  }

  // Requests the file from byte `from`, the body appended to the partial file (and fed to `hash`, when
  // given), and waits for the answer's head.
  void start(std::int64_t from, const std::shared_ptr<Sha256>& hash, DownloadReporter& reporter) {
    offset_ = from;
    writer_ = std::make_shared<PartWriter>(partPath_, from, maxBytes_, hash);
    HttpRequest req;
    req.URL = url_;
    req.RangeFrom = from;
    req.Limit = limit_;
    req.Body = [writer = writer_](long status, std::string_view data) { return writer->write(status, data); };
    ex_ = client_.start(ctx_, std::move(req));
    snap_ = waitHead(*ex_, ctx_, &reporter);
    head_ = ex_->head();
  }

  // The error of an exchange that ended without any answer.
  Error noResponse() const { return snap_.Err ? snap_.Err : Error::New("GET " + url_ + ": no response"); }

  // Ends the exchange with `why` (its body, if any, refused) and gives `err` back.
  Error refuse(Error err, const Error& why = errBodyRefused()) {
    abandon(*ex_, why);
    return err;
  }

  HttpExchange& exchange() { return *ex_; }
  PartWriter& writer() { return *writer_; }
  const HttpExchange::Snapshot& snapshot() const { return snap_; }
  const HttpResponseHead& head() const { return head_; }
  std::int64_t offset() const { return offset_; }

 private:
  HttpClient& client_;
  const ContextPtr& ctx_;
  const std::string& url_;
  const std::string& partPath_;
  std::int64_t maxBytes_;
  std::shared_ptr<SpeedLimit> limit_;
  std::shared_ptr<PartWriter> writer_;
  std::unique_ptr<HttpExchange> ex_;
  HttpExchange::Snapshot snap_;
  HttpResponseHead head_;
  std::int64_t offset_ = 0;
};

// Starts the GET resuming after the kept prefix and settles how the body is taken: resumed, or from the
// first byte when the range cannot be used. Gives the file's size as learned (-1 when unknown) or the error
// that ends the attempt; on success the exchange's body is wanted.
Result<std::int64_t> openBody(PartGet& get, KeptPrefix& kept, bool hashed, std::int64_t knownTotal,
                              std::int64_t probedTotal, const std::string& partPath, DownloadReporter& reporter) {
  // A hashed download from the first byte hashes afresh; one resumed continues the prefix's hash.
  if (hashed && kept.offset == 0) kept.hash = std::make_shared<Sha256>();
  get.start(kept.offset, kept.hash, reporter);
  long status = get.head().Status;
  if (status == 0) return {{}, get.noResponse()};
  // A redirect is the final answer only when it was refused or too many came; the reason is the error.
  if (status >= 300 && status <= 399 && get.snapshot().Done && get.snapshot().Err) return {{}, get.snapshot().Err};

  const std::int64_t offset = kept.offset;
  std::int64_t total = probedTotal > 0 ? probedTotal : inferTotal(offset, get.head());
  // The size the range answer gives for the whole file, when it says one: another size than the probe's
  // or an earlier attempt's means the file was replaced while it was fetched.
  std::int64_t rangeTotal = status == 206 && offset > 0 ? inferTotal(offset, get.head()) : -1;
  bool replaced = rangeTotal > 0 &&
                  ((probedTotal > 0 && rangeTotal != probedTotal) || (knownTotal > 0 && rangeTotal != knownTotal));
  if (offset > 0 && (status == 200 || status == 416 || replaced)) {
    // The server ignored the range (200), the partial file is already as long as the file or longer
    // (416: a run that ended between the last byte and the rename, or a longer earlier version of the
    // file), or the file is another one now: start over from the first byte.
    (void)get.refuse({});
    (void)platform::removeFile(partPath);
    kept = {};
    if (hashed) kept.hash = std::make_shared<Sha256>();
    get.start(0, kept.hash, reporter);
    if (get.head().Status == 0) return {{}, get.noResponse()};
    if (get.head().Status != 200) return {{}, get.refuse(httpStatusError(get.head().Status))};
    total = probedTotal > 0 && !replaced ? probedTotal : inferTotal(0, get.head());
  } else if (status != 200 && status != 206) {
    return {{}, get.refuse(httpStatusError(status))};
  }
  return {total, {}};
}

// Reports and waits while the body flows into the partial file, until the exchange ends. Gives the bytes
// the partial file holds then, or the error that ended the exchange or the context.
Result<std::int64_t> receiveBody(PartGet& get, const ContextPtr& ctx, std::int64_t total, DownloadReporter& reporter) {
  const std::int64_t offset = get.offset();
  auto lastReport = Clock::now();
  std::int64_t lastCount = offset;
  reporter.flowing(offset, total, 0, 0);

  HttpExchange::Snapshot seen;
  seen.HeadReady = true;
  for (;;) {
    if (Error err = ctx->err()) return {{}, get.refuse(err, err)};
    HttpExchange::Snapshot now = get.exchange().wait(seen, Clock::now() + kWaitSlice);
    bool moved = now.BodyBytes != seen.BodyBytes;
    bool ended = now.Done && !now.Err;
    seen = now;
    std::int64_t count = offset + now.BodyBytes;
    auto t = Clock::now();
    reporter.setPosition(count, total);
    if (moved || now.Held) {
      reporter.active(t);
    } else if (!now.Done) {
      reporter.silent(t);
    }
    if ((moved && t - lastReport >= reporter.flowingInterval()) || ended) {
      double elapsed = std::chrono::duration<double>(t - lastReport).count();
      if (elapsed <= 0) elapsed = 0.001;
      auto speed = static_cast<std::int64_t>(static_cast<double>(count - lastCount) / elapsed);
      std::int64_t eta = 0;
      if (total > 0 && speed > 0) {
        eta = static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(total - count, 0)) /
                                        static_cast<double>(speed));
      }
      reporter.flowing(count, total, speed, eta);
      lastReport = t;
      lastCount = count;
    }
    if (ended) return {count, {}};
    if (now.Done) return {{}, now.Err};
  }
}

}  // namespace

Error Downloader::attempt(const ContextPtr& ctx, const std::string& url, const std::string& partPath,
                          DownloadReporter& reporter, const AttemptOptions& opts, std::string* sha256Hex,
                          std::int64_t* learnedTotal) {
  std::int64_t found = partialSize(partPath);
  *learnedTotal = -1;
  reporter.setPosition(found, opts.KnownTotal);

  // The probe only tells the size early. A failed or refused HEAD (an outage, a server that does not
  // answer it) says nothing about the kept bytes: the ranged GET decides whether they are resumed.
  ProbeResult probed = probeWith(*client_, ctx, url, &reporter);
  if (Error err = ctx->err()) return err;
  if (opts.MaxBytes > 0 && probed.Total > opts.MaxBytes) return tooLargeError(opts.MaxBytes);
  auto kept = keptPrefix(ctx, partPath, found, opts.MaxBytes, opts.Hash, opts.KnownTotal, probed.Total);
  if (kept.err) return kept.err;

  PartGet get(*client_, ctx, url, partPath, opts.MaxBytes, limit_);
  auto total = openBody(get, kept.value, opts.Hash, opts.KnownTotal, probed.Total, partPath, reporter);
  if (total.err) return total.err;
  *learnedTotal = total.value;
  if (opts.MaxBytes > 0 && total.value > opts.MaxBytes) return get.refuse(tooLargeError(opts.MaxBytes));
  if (Error err = get.writer().ensureOpen()) return get.refuse(err, err);

  auto count = receiveBody(get, ctx, total.value, reporter);
  if (count.err) return count.err;
  if (Error err = get.writer().syncAndClose()) return err;
  if (total.value > 0 && count.value < total.value) {
    return Error::WithCause(
        "incomplete download: got " + std::to_string(count.value) + " of " + std::to_string(total.value) + " bytes",
        errDownloadCutOff());
  }
  reporter.flowing(count.value, total.value, 0, 0);
  if (sha256Hex && kept.value.hash) {
    auto digest = kept.value.hash->finishHex();
    if (digest.err) return digest.err;
    *sha256Hex = std::move(digest.value);
  }
  return {};
}

Error Downloader::waitBeforeRetry(const ContextPtr& ctx, Context::Clock::duration wait, DownloadReporter& reporter) {
  const auto until = Clock::now() + wait;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    reporter.retryIn(until - now);
    auto slice = std::min<Clock::duration>(until - now, reporter.waitingInterval());
    if (Error err = ctx->sleepFor(slice)) return err;
  }
  return {};
}

Error Downloader::DownloadFile(const ContextPtr& ctxIn, const DownloadOptions& opts) {
  ContextPtr ctx = ctxIn ? ctxIn : Context::background();
  int maxRetries = opts.MaxRetries <= 0 ? timeouts_.DownloadRetries : opts.MaxRetries;
  DownloadEmit emit = opts.Emit ? opts.Emit : [](const DownloadProgress&) {};

  if (Error err = platform::makeDirAll(dirName(opts.DestPath), 0755)) return err;
  const std::string partPath = opts.DestPath + ".part";
  std::string expected = trimSpace(opts.ExpectedSHA256);
  DownloadReporter reporter(emit, opts.URL, partPath, timeouts_);

  Error last;
  bool complete = false;
  std::int64_t knownTotal = -1;
  for (int i = 0; i <= maxRetries; ++i) {
    if (i > 0) {
      reporter.setPosition(partialSize(partPath), knownTotal);
      if (Error err = waitBeforeRetry(ctx, timeouts_.RetryBackoffUnit * (static_cast<std::int64_t>(i) * i), reporter)) {
        return err;
      }
    }
    std::string computed;
    std::int64_t learned = -1;
    AttemptOptions attemptOpts{opts.MaxBytes, !expected.empty(), knownTotal};
    Error err = attempt(ctx, opts.URL, partPath, reporter, attemptOpts, &computed, &learned);
    if (learned > 0) knownTotal = learned;
    if (err) {
      if (isContextError(err)) return err;
      last = err;
      // Bytes past the cap say the server is not sending the file asked for: keep none of them.
      if (is(err, errDownloadTooLarge())) {
        (void)platform::removeFile(partPath);
        knownTotal = -1;
      }
      continue;
    }
    if (expected.empty()) {
      complete = true;
      break;
    }
    // Hashed while it was written: the finished file is not read a second time.
    if (computed != toLowerAscii(expected)) {
      last = Error::WithCause("sha256 mismatch: expected " + toLowerAscii(expected) + " got " + computed,
                              errDownloadDamaged());
    } else {
      complete = true;
      break;
    }
    // A finished file with the wrong content cannot be resumed; the next attempt starts from zero and
    // learns the size afresh.
    (void)platform::removeFile(partPath);
    knownTotal = -1;
  }
  if (!complete) return last;

  // rename() replaces the destination in one step, so an existing file is never deleted first: at every
  // instant the destination holds either its old or its new content.
  if (Error err = platform::renameReplace(partPath, opts.DestPath)) return wrap("finalize rename", err);
  return {};
}

}  // namespace vessa
