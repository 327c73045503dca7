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

// An HTTPS server on 127.0.0.1 that can go away and come back on the same port, as a real server does
// in an outage. GET honours "Range" (206 with "Content-Range"); HEAD either tells the size and range
// support or is refused with 405. A hold point makes every response go silent once the file position
// reaches it, until release() or stop().
class OutageServer {
 public:
  enum class Head { Answered, Refused };

  struct Request {
    std::string Method;
    std::string Range;  // empty when the request had none
  };

  OutageServer(const TestCertificates& certs, std::string body, Head head = Head::Answered);
  ~OutageServer();
  OutageServer(const OutageServer&) = delete;
  OutageServer& operator=(const OutageServer&) = delete;

  // Listens again on the same port, serving `body` from now on (the same one when empty).
  void start(std::string body = {});
  // Closes the listener and every connection; a response in flight ends where it stands.
  void stop();

  // Responses go silent at this file position (0: never) until release().
  void holdAt(std::size_t position);
  void release();

  std::string url() const;
  std::vector<Request> requests() const;
  std::vector<Request> gets() const;

 private:
  void run();

  TestCertificates certs_;
  Head head_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> holdAt_{0};
  mutable std::mutex mu_;
  std::shared_ptr<const std::string> body_;
  std::vector<Request> requests_;
};

}  // namespace vessa::test
