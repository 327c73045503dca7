#pragma once

#include <string>

namespace vessa::test {

// A TCP listener on 127.0.0.1 that accepts connections and never answers: a server that hangs.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "https://127.0.0.1:PORT" + path.
  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vessa::test
