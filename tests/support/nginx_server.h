#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/test_ca.h"

namespace vessa::test {

// A real nginx serving a folder over HTTPS (HTTP/2 offered) on 127.0.0.1, with its own configuration,
// logs and temporary files in `workDir`. nginx answers HEAD, "Accept-Ranges: bytes" and byte ranges.
class NginxServer {
 public:
  // `port` 0 takes a free port; another asks for that one, waiting a while for a server still holding it.
  NginxServer(const std::string& root, const TestCertificates& certs, const std::string& workDir, int port = 0);
  ~NginxServer();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  // One line per request: METHOD URI "RANGE" STATUS (range "-" when absent).
  std::vector<std::string> accessLog() const;

 private:
  std::string workDir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

}  // namespace vessa::test
