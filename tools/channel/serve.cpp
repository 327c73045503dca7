#include "serve.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace vessa::channel {

namespace fs = std::filesystem;

namespace {

// Whether something already listens on 127.0.0.1:port, asked the way a second server would.
bool loopbackPortInUse(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return inUse;
}

}  // namespace

std::string resolveInside(const std::string& rootCanonical, const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return {};
  if (requestPath.find('\0') != std::string::npos || requestPath.find('\\') != std::string::npos) return {};
  std::string_view rest(requestPath);
  rest.remove_prefix(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part == ".." || part == ".") return {};
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  fs::path real = fs::canonical(fs::path(rootCanonical) / requestPath.substr(1), ec);
  if (ec) return {};
  // Symbolic links are followed, so the final target must still lie below the root.
  const std::string s = real.string();
  if (s.size() <= rootCanonical.size() || s.compare(0, rootCanonical.size(), rootCanonical) != 0 ||
      s[rootCanonical.size()] != '/') {
    return {};
  }
  if (!fs::is_regular_file(real, ec)) return {};
  return s;
}

namespace {

// Answers a GET of `req.path` with the file below `root`, whole or the one range asked for; 404 otherwise.
void serveFile(const std::string& root, const httplib::Request& req, httplib::Response& res) {
  std::string file = resolveInside(root, req.path);
  if (file.empty()) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  std::error_code sizeErr;
  auto size = fs::file_size(file, sizeErr);
  if (!*in || sizeErr) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  res.set_header("Accept-Ranges", "bytes");
  const char* type = file.size() > 5 && file.ends_with(".json") ? "application/json" : "application/octet-stream";
  // The library cuts a single requested range out of this provider and answers 206 with Content-Range.
  res.set_content_provider(static_cast<size_t>(size), type,
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(offset));
                             size_t n = std::min(length, sizeof buf);
                             in->read(buf, static_cast<std::streamsize>(n));
                             auto got = static_cast<size_t>(in->gcount());
                             if (got == 0) return false;
                             return sink.write(buf, got);
                           });
}

// The server's socket options and its one log line per request.
void keepPortAndLog(httplib::SSLServer& server) {
  // The library's default also sets SO_REUSEPORT, which lets a second server bind the same port and take
  // every other connection. SO_REUSEADDR alone only allows a restart over connections still closing.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string range = req.get_header_value("Range");
    std::printf("%s %s%s%s -> %d\n", req.method.c_str(), req.path.c_str(), range.empty() ? "" : " ", range.c_str(),
                res.status);
    std::fflush(stdout);
  });
}

}  // namespace

Error serveChannel(const ServeOptions& opts) {
  std::error_code ec;
  const fs::path rootPath = fs::canonical(opts.Root, ec);
  if (ec || !fs::is_directory(rootPath)) return Error::New("not a folder: " + opts.Root);
  const std::string root = rootPath.string();

  httplib::SSLServer server(opts.CertFile.c_str(), opts.KeyFile.c_str());
  if (!server.is_valid()) return Error::New("cannot use certificate " + opts.CertFile + " with key " + opts.KeyFile);

  server.Get(".*", [&root](const httplib::Request& req, httplib::Response& res) { serveFile(root, req, res); });
  keepPortAndLog(server);

  // SIGINT and SIGTERM are taken by one thread that stops the server; no handler runs in signal context.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::atomic<bool> stopRequested{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stopRequested = true;
    server.stop();
  });

  Error err;
  if (!server.bind_to_port("127.0.0.1", opts.Port)) {
    const std::string where = "127.0.0.1:" + std::to_string(opts.Port);
    err = loopbackPortInUse(opts.Port) ? Error::New("cannot listen on " + where + ": the port is already in use")
                                       : Error::New("cannot listen on " + where);
  } else {
    std::printf("serving %s at https://127.0.0.1:%d (listening on 127.0.0.1:%d only)\n", root.c_str(), opts.Port,
                opts.Port);
    std::fflush(stdout);
    if (!server.listen_after_bind() && !stopRequested) err = Error::New("server stopped with an error");
  }
  // Wakes the stopper when the server ended on its own.
  if (!stopRequested) kill(getpid(), SIGTERM);
  stopper.join();
  return err;
}

}  // namespace vessa::channel
