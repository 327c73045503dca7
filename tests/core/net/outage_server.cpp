/*
 * Runs an httplib TLS server on a thread of its own and serves one body from memory, so that a
 * test can cut, stall and resume downloads. start() builds a new server object, registers the
 * routes through run(), binds the port and waits until it listens; stop() ends the responses,
 * joins the thread and drops the object. The port outlives the object, so the URL stays the same
 * across an outage. Handlers run on the library's threads: the mutex guards the body pointer and
 * the request log, while the stop flag and the hold point are atomics that a response polls as it
 * is sent.
 */
#include "core/net/outage_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace vessa::test {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// "bytes=N-" as N; 0 for anything else.
std::size_t rangeStart(const std::string& range) {
  if (range.rfind("bytes=", 0) != 0) return 0;
  try {
    // stoull stops at the first character that is no digit, so "bytes=100-199" gives 100 and the
    // end is ignored. It throws when there is no number or it is too large.
    return static_cast<std::size_t>(std::stoull(range.substr(6)));
  } catch (...) {
    return 0;
  }
}

// Small pieces, so that a hold point is met exactly and a stop cuts a response short.
constexpr std::size_t kPiece = 16 * 1024;

}  // namespace

OutageServer::OutageServer(const TestCertificates& certs, std::string body, Head head)
    : certs_(certs), head_(head), body_(std::make_shared<const std::string>(std::move(body))) {
  start();
}

OutageServer::~OutageServer() { stop(); }

// A running server has to be stopped first, because assigning to a thread that is still joinable
// ends the program.
void OutageServer::start(std::string body) {
  if (!body.empty()) {
    std::lock_guard lock(mu_);
    body_ = std::make_shared<const std::string>(std::move(body));
  }
  // stop() leaves this flag set; unless it is cleared, each new GET response would end before its
  // first piece.
  stopping_ = false;
  server_ = std::make_unique<httplib::SSLServer>(certs_.CertPem.c_str(), certs_.KeyPem.c_str());
  if (!server_->is_valid()) throw std::runtime_error("outage server: bad certificate");
  run();
  // The first start takes any free port and remembers it; later starts must get that same port
  // back. The retry waits 200 times 10 ms, about two seconds, before it gives up.
  if (port_ == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("outage server: cannot bind");
  } else {
    // The port was ours a moment ago; the listener sets SO_REUSEADDR, so only a real conflict fails here.
    for (int i = 0; !server_->bind_to_port("127.0.0.1", port_); ++i) {
      if (i == 200) throw std::runtime_error("outage server: cannot bind port " + std::to_string(port_) + " again");
      sleepMs(10);
    }
  }
  // listen_after_bind() blocks until the server is stopped, hence the thread. Waiting for
  // is_running() means that the caller's first request finds a listening server.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) sleepMs(1);
}

void OutageServer::stop() {
  if (!server_) return;
  // Set before the join: a response waiting at a hold point leaves its loop only on this flag or a
  // moved hold point, and the join waits for it.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void OutageServer::holdAt(std::size_t position) { holdAt_ = position; }
void OutageServer::release() { holdAt_ = 0; }

std::string OutageServer::url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/file"; }

std::vector<OutageServer::Request> OutageServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<OutageServer::Request> OutageServer::gets() const {
  std::vector<Request> out;
  for (auto& r : requests()) {
    if (r.Method == "GET") out.push_back(r);
  }
  return out;
}

void OutageServer::run() {
  using httplib::Request;
  using httplib::Response;
  // This runs before routing, so requests for other paths and refused HEADs are logged too.
  server_->set_pre_routing_handler([this](const Request& req, Response&) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.get_header_value("Range")});
    }
    // The library would cut the body to the range by itself; the route answers ranges on its own.
    const_cast<Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->Get("/file", [this](const Request& req, Response& res) {
    std::shared_ptr<const std::string> body;
    {
      std::lock_guard lock(mu_);
      // Copying the pointer under the lock keeps this body alive and unchanged for the whole
      // response, even if start() installs another.
      body = body_;
    }
    const std::size_t size = body->size();
    // The library passes HEAD requests to the GET handlers, so this one route answers both.
    if (req.method == "HEAD") {
      if (head_ == Head::Refused) {
        res.status = 405;
        return;
      }
      res.status = 200;
      res.set_header("Accept-Ranges", "bytes");
      // The provider is here for the length it declares: a HEAD answer carries headers only, so it
      // writes nothing.
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink&) { return true; });
      return;
    }
    std::size_t from = rangeStart(req.get_header_value("Range"));
    // A start at or past the end gets the whole body with 200, not a 416. "bytes=0-" is answered
    // with 200 as well. For a body of 1000 bytes, a start of 100 gives "bytes 100-999/1000" and
    // 900 bytes.
    if (from >= size) from = 0;
    res.status = from > 0 ? 206 : 200;
    if (from > 0) {
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }
    res.set_content_provider(size - from, "application/octet-stream",
                             [this, body, from](size_t offset, size_t, httplib::DataSink& sink) {
                               // The library counts offset from the start of this response; hold
                               // points count from the start of the file, so the range start is
                               // added.
                               const std::size_t at = from + offset;
                               for (;;) {
                                 if (stopping_) return false;
                                 const std::size_t hold = holdAt_;
                                 if (hold == 0 || at < hold) break;
                                 sleepMs(5);
                               }
                               std::size_t n = std::min(kPiece, body->size() - at);
                               const std::size_t hold = holdAt_;
                               // Cuts the piece so that it ends at the hold point. With a hold at
                               // 20000 the pieces are 16384 and 3616 bytes, and the next call
                               // waits in the loop above.
                               if (hold > at) n = std::min(n, hold - at);
                               return sink.write(body->data() + at, n);
                             });
  });
}

}  // namespace vessa::test
