#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace vessa::test {

// An HTTPS server on 127.0.0.1 that plays the failures a real network shows, one route per failure,
// all serving the same body. It never applies a "Range" on its own: every route decides for itself.
//
//   /file              HEAD with size and "Accept-Ranges: Bytes"; GET honours ranges (206 + Content-Range)
//   /no-head           HEAD 405; GET the whole body, ranges ignored
//   /no-ranges         HEAD with size and "Accept-Ranges: none"; GET the whole body, ranges ignored
//   /ignore-range      HEAD advertises ranges; GET always 200 with the whole body
//   /ignore-range-404  HEAD advertises ranges; GET with a range 200, without one 404
//   /not-found         404 for everything
//   /short             HEAD with the full size; GET from 0 ends cleanly at 3000 bytes; ranges honoured
//   /range-total       HEAD without a size; 206 "bytes A-B/SIZE"
//   /range-star        HEAD without a size; 206 "bytes A-B/*" with a Content-Length
//   /stall             GET sends the head and 1000 bytes, then nothing until the server stops
//   /stall-head        GET sends nothing at all until the server stops
//   /slow              HEAD with size; GET sends 100-byte pieces every 40 ms
//   /slow-chunked      HEAD 405; GET like /slow without a Content-Length
//   /empty             HEAD 405; GET 200 with an empty body
//   /endless           HEAD 405; GET 200 with a chunked body that never ends
//   /stall-once        like /file, but a GET without "Range" stalls after 1000 bytes until the server stops
//   /closed-ranges     "bytes=A-B" answered rightly (206 "bytes A-B/SIZE"); 416 for anything else
//   /range-shifted     "bytes=A-B" answered with the bytes and Content-Range of A+1..B+1
//   /range-cut         "bytes=A-B" with its headers right, then half the bytes and the connection closed
//   /range-multipart   "bytes=A-B" as a multipart/byteranges answer
//   /redirect-same     302 to /file on the same host (a relative Location)
//   /redirect-other    302 to /file on "localhost", another name for the same server
//   /redirect-http     302 to /file over plain http
class FaultServer {
 public:
  struct Request {
    std::string Method;
    std::string Path;
    std::string Range;  // empty when the request had none
  };

  FaultServer(const TestCertificates& certs, std::string body);
  ~FaultServer();

  std::string url(const std::string& path) const;
  const std::string& body() const { return body_; }
  std::vector<Request> requests() const;
  // The requests for one path with one method.
  std::vector<Request> requests(const std::string& method, const std::string& path) const;

 private:
  void routes();

  std::string body_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
};

}  // namespace vessa::test
