#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/test_ca.h"

namespace vessa::test {

// The server a caching reverse proxy stands in front of, as a CDN or a LAN cache would.
struct ProxyOrigin {
  std::string url;    // "https://127.0.0.1:PORT", with a certificate for "localhost"
  std::string caPem;  // the CA the origin's certificate is checked with
  // Paths under these prefixes (files named by their content) are cached in 1 MiB slices, whatever range a
  // client asks for; the rest (manifests, which change) is passed through and never cached.
  std::vector<std::string> cachedPrefixes;
};

// A real nginx serving a folder over HTTPS (HTTP/2 offered) on 127.0.0.1, with its own configuration,
// logs and temporary files in `workDir`. nginx answers HEAD, "Accept-Ranges: bytes" and byte ranges.
class NginxServer {
 public:
  // `port` 0 takes a free port; another asks for that one, waiting a while for a server still holding it.
  NginxServer(const std::string& root, const TestCertificates& certs, const std::string& workDir, int port = 0);
  // A caching reverse proxy of `origin` (its cache in `workDir`), answering ranges from the cached slices.
  NginxServer(const ProxyOrigin& origin, const TestCertificates& certs, const std::string& workDir, int port = 0);
  ~NginxServer();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;
  // One line per request: METHOD URI "RANGE" STATUS (range "-" when absent).
  std::vector<std::string> accessLog() const;

 private:
  // Starts nginx with `httpExtra` in its http block and `serverBody` in its server block.
  void start(const std::string& httpExtra, const std::string& serverBody, const TestCertificates& certs, int port);

  std::string workDir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

}  // namespace vessa::test
