/*
 * Runs an HTTPS server on a background thread and registers routes that answer from one shared
 * body, correctly or in a deliberately broken way. The constructor sets the routes before it binds
 * and listens, so the first request already finds them. A request first passes the pre-routing
 * handler, which records it under the mutex, and then reaches its route, which decides what to do
 * with a Range header. Routes that stall or trickle watch stopping_, which the destructor sets so
 * that the server thread can be joined.
 */
#include "support/fault_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace vessa::test {

namespace {

// "bytes=N-" or "bytes=N-M" as a start offset; -1 for anything else.
long long rangeStart(const std::string& range) {
  if (range.rfind("bytes=", 0) != 0) return -1;
  try {
    // Parsing stops at the dash, so "bytes=4096-" and "bytes=4096-8191" both give 4096 and the end
    // is ignored. "bytes=-500" gives -500, which the callers treat like 0.
    return std::stoll(range.substr(6));
  } catch (...) {
    return -1;
  }
}

// "bytes=A-B" with both ends inside `size`; false for anything else.
bool closedRange(const std::string& range, long long size, long long& from, long long& to) {
  if (range.rfind("bytes=", 0) != 0) return false;
  // The search starts after "bytes=", so "bytes=100-199" has its dash at index 9 and yields 100
  // and 199. "bytes=100-" has nothing after the dash and is refused; "bytes=-500" leaves an empty
  // first number, on which stoll throws.
  auto dash = range.find('-', 6);
  if (dash == std::string::npos || dash + 1 >= range.size()) return false;
  try {
    from = std::stoll(range.substr(6, dash - 6));
    to = std::stoll(range.substr(dash + 1));
  } catch (...) {
    return false;
  }
  return from >= 0 && from <= to && to < size;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

FaultServer::FaultServer(const TestCertificates& certs, std::string body)
    : body_(std::move(body)),
      server_(std::make_unique<httplib::SSLServer>(certs.CertPem.c_str(), certs.KeyPem.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("fault server: bad certificate");
  routes();
  // Binding here rather than on the thread makes port_ known before url() can be called, and lets
  // a failure throw while there is no thread to join yet.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fault server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) sleepMs(1);
}

FaultServer::~FaultServer() {
  // Set before stop() and join(): a stalled route leaves its loop only when it sees this flag, and
  // join() would wait forever for it.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FaultServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FaultServer::Request> FaultServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<FaultServer::Request> FaultServer::requests(const std::string& method, const std::string& path) const {
  std::vector<Request> out;
  // Filters the copy made by the other overload, which takes the lock. Locking mu_ here around
  // that call would deadlock, as std::mutex is not recursive.
  for (auto& r : requests()) {
    if (r.Method == method && r.Path == path) out.push_back(r);
  }
  return out;
}

void FaultServer::routes() {
  using httplib::Request;
  using httplib::Response;
  auto& s = *server_;
  // The handlers outlive this call, but their reference captures bind to body_ itself, not to this
  // local name.
  const std::string& body = body_;
  const long long size = static_cast<long long>(body.size());

  s.set_pre_routing_handler([this](const Request& req, Response&) {
    {
      // Handlers run on the library's threads while a test may call requests(). The lock ends with
      // this block, so a stalled route does not hold it.
      std::lock_guard lock(mu_);
      requests_.push_back({req.method, req.path, req.get_header_value("Range")});
    }
    // The library would otherwise cut the body to the requested range by itself; the routes below
    // must be free to ignore or mis-answer a range. The request object is not const where it lives.
    const_cast<Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The library sends HEAD requests to the Get routes too, so a route that answers them
  // differently has to look at the method.
  auto isHead = [](const Request& req) { return req.method == "HEAD"; };
  auto whole = [&body](Response& res) {
    res.status = 200;
    res.set_content(body, "application/octet-stream");
  };
  // Declares the size through a content provider, which sets Content-Length without copying the
  // body. The provider writes nothing, so this suits only HEAD answers, which carry no body.
  auto advertise = [size](Response& res) {
    res.status = 200;
    res.set_header("Accept-Ranges", "Bytes");
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink&) { return true; });
  };
  auto ranged = [&body, size](const Request& req, Response& res) {
    long long from = rangeStart(req.get_header_value("Range"));
    // A missing, unreadable or zero start, or one at or past the end, gets the whole body with
    // 200. With a size of 10000, "bytes=4000-" gets 206, "bytes 4000-9999/10000" and the last 6000
    // bytes.
    if (from <= 0 || from >= size) {
      res.status = 200;
      res.set_content(body, "application/octet-stream");
      return;
    }
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    res.set_content(body.substr(static_cast<size_t>(from)), "application/octet-stream");
  };

  s.Get("/file", [=](const Request& req, Response& res) {
    if (isHead(req)) return advertise(res);
    ranged(req, res);
  });
  s.Get("/no-head", [=](const Request& req, Response& res) {
    if (isHead(req)) {
      res.status = 405;
      return;
    }
    whole(res);
  });
  s.Get("/no-ranges", [=](const Request& req, Response& res) {
    if (isHead(req)) {
      res.status = 200;
      // The library advertises byte ranges on every HEAD answer unless the route says otherwise.
      res.set_header("Accept-Ranges", "none");
      res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink&) { return true; });
      return;
    }
    whole(res);
  });
  s.Get("/ignore-range", [=](const Request& req, Response& res) {
    if (isHead(req)) return advertise(res);
    whole(res);
  });
  s.Get("/ignore-range-404", [=](const Request& req, Response& res) {
    if (isHead(req)) return advertise(res);
    if (req.has_header("Range")) return whole(res);
    res.status = 404;
  });
  s.Get("/not-found", [](const Request&, Response& res) { res.status = 404; });
  s.Get("/short", [=](const Request& req, Response& res) {
    if (isHead(req)) return advertise(res);
    if (!req.has_header("Range")) {
      res.status = 200;
      // The length sent is that of the cut body, so the answer looks complete; only the size from
      // HEAD shows that bytes are missing.
      res.set_content(body.substr(0, 3000), "application/octet-stream");
      return;
    }
    ranged(req, res);
  });
  auto sizeless = [](Response& res) {
    res.status = 200;
    res.set_header("Accept-Ranges", "bytes");
  };
  s.Get("/range-total", [=](const Request& req, Response& res) {
    if (isHead(req)) return sizeless(res);
    ranged(req, res);
  });
  s.Get("/range-star", [=](const Request& req, Response& res) {
    if (isHead(req)) return sizeless(res);
    long long from = rangeStart(req.get_header_value("Range"));
    if (from <= 0) return whole(res);
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/*");
    res.set_content(body.substr(static_cast<size_t>(from)), "application/octet-stream");
  });
  s.Get("/stall", [this, size, &body](const Request& req, Response& res) {
    res.status = 200;
    if (req.method == "HEAD") return;
    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [this, &body](size_t offset, size_t, httplib::DataSink& sink) {
                               // The library calls the provider again with the offset reached so
                               // far: the first call sends 1000 bytes, the next comes with offset
                               // 1000 and waits. The body must be longer than 1000 bytes for this.
                               if (offset == 0) return sink.write(body.data(), 1000);
                               while (!stopping_) sleepMs(10);
                               return false;
                             });
  });
  s.Get("/stall-head", [this](const Request&, Response& res) {
    while (!stopping_) sleepMs(10);
    res.status = 503;
  });
  auto slow = [this, &body](Response& res, bool known) {
    res.status = 200;
    // The first piece goes out at once, each later one after 40 ms: a body of 250 bytes is sent as
    // 100, 100 and 50, with two pauses.
    auto piece = [this, &body](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) sleepMs(40);
      if (stopping_) return false;
      size_t n = std::min<size_t>(100, body.size() - offset);
      return sink.write(body.data() + offset, n);
    };
    if (known) {
      res.set_content_provider(body.size(), "application/octet-stream",
                               [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    } else {
      res.set_chunked_content_provider("application/octet-stream",
                                       [piece, &body](size_t offset, httplib::DataSink& sink) {
                                         // A chunked answer has no length at which the library
                                         // could stop, so done() must announce the end. The check
                                         // comes before piece(), whose size calculation needs an
                                         // offset inside the body.
                                         if (offset >= body.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         return piece(offset, sink);
                                       });
    }
  };
  s.Get("/slow", [=](const Request& req, Response& res) {
    if (isHead(req)) return advertise(res);
    slow(res, true);
  });
  s.Get("/slow-chunked", [=](const Request& req, Response& res) {
    if (isHead(req)) {
      res.status = 405;
      return;
    }
    slow(res, false);
  });
  s.Get("/endless", [this, &body](const Request& req, Response& res) {
    if (req.method == "HEAD") {
      res.status = 405;
      return;
    }
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream", [this, &body](size_t, httplib::DataSink& sink) {
      return !stopping_ && sink.write(body.data(), body.size());
    });
  });
  s.Get("/stall-once", [this, advertise, ranged, &body](const Request& req, Response& res) {
    if (req.method == "HEAD") return advertise(res);
    // A client that gives up on the stalled answer and resumes from an offset above 0 gets the
    // rest of the body.
    if (req.has_header("Range")) return ranged(req, res);
    res.status = 200;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, &body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(body.data(), 1000);
                               while (!stopping_) sleepMs(10);
                               return false;
                             });
  });
  // Closed ranges, answered rightly and in the ways a hostile or broken server or cache answers them.
  auto closed = [&body, size](const Request& req, Response& res, long long shift, bool cut, bool multipart) {
    long long from = 0, to = 0;
    if (!closedRange(req.get_header_value("Range"), size, from, to)) {
      res.status = 416;
      return;
    }
    // Clamping keeps a shifted range inside the body. With a size of 10000 and a shift of 1,
    // "bytes=0-999" becomes 1-1000, still 1000 bytes, while "bytes=9000-9999" becomes 9001-9999,
    // one byte fewer.
    from = std::min(from + shift, size - 1);
    to = std::min(to + shift, size - 1);
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
    const std::string part = body.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
    if (multipart) {
      res.set_content("--b\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                          std::to_string(size) + "\r\n\r\n" + part + "\r\n--b--\r\n",
                      "multipart/byteranges; boundary=b");
      return;
    }
    if (!cut) return res.set_content(part, "application/octet-stream");
    // The promised length, then half of it and the connection closed.
    res.set_content_provider(part.size(), "application/octet-stream",
                             [part](size_t offset, size_t, httplib::DataSink& sink) {
                               // The provider runs after this function has returned, so it holds
                               // its own copy of part. For 1000 requested bytes it writes 500, and
                               // returning false ends the connection.
                               if (offset == 0) sink.write(part.data(), part.size() / 2);
                               return false;
                             });
  };
  s.Get("/closed-ranges", [=](const Request& req, Response& res) { closed(req, res, 0, false, false); });
  s.Get("/range-shifted", [=](const Request& req, Response& res) { closed(req, res, 1, false, false); });
  s.Get("/range-cut", [=](const Request& req, Response& res) { closed(req, res, 0, true, false); });
  s.Get("/range-multipart", [=](const Request& req, Response& res) { closed(req, res, 0, false, true); });
  auto redirect = [](Response& res, const std::string& to) {
    res.status = 302;
    res.set_header("Location", to);
  };
  s.Get("/redirect-same", [=](const Request&, Response& res) { redirect(res, "/file"); });
  s.Get("/redirect-other", [this, redirect](const Request&, Response& res) {
    redirect(res, "https://localhost:" + std::to_string(port_) + "/file");
  });
  s.Get("/redirect-http", [this, redirect](const Request&, Response& res) {
    // This port speaks only TLS, so a client that follows the redirect gets no file.
    redirect(res, "http://127.0.0.1:" + std::to_string(port_) + "/file");
  });
  s.Get("/empty", [=](const Request& req, Response& res) {
    if (isHead(req)) {
      res.status = 405;
      return;
    }
    res.status = 200;
  });
}

}  // namespace vessa::test
