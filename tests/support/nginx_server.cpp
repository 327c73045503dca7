#include "support/nginx_server.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace vessa::test {

NginxServer::NginxServer(const std::string& root, const TestCertificates& certs, const std::string& workDir, int port)
    : workDir_(workDir) {
  start("", "    root " + root + ";\n", certs, port);
}

namespace {

// One location passing requests on to the origin over HTTPS, its certificate checked against `caPem` for
// the name "localhost".
std::string proxyLocation(const std::string& prefix, const ProxyOrigin& origin, bool cached) {
  std::ostringstream out;
  out << "    location " << prefix << " {\n"
      << "      proxy_pass " << origin.url << ";\n"
      << "      proxy_http_version 1.1;\n"
      << "      proxy_set_header Connection \"\";\n"
      << "      proxy_ssl_verify on;\n"
      << "      proxy_ssl_trusted_certificate " << origin.caPem << ";\n"
      << "      proxy_ssl_name localhost;\n"
      << "      proxy_ssl_server_name on;\n";
  if (cached) {
    // Each 1 MiB slice is fetched from the origin once and cached under its own key; any range a client asks
    // for is answered from the slices it covers.
    out << "      slice 1m;\n"
        << "      proxy_cache slices;\n"
        << "      proxy_cache_key $uri$is_args$args$slice_range;\n"
        << "      proxy_set_header Range $slice_range;\n"
        << "      proxy_cache_valid 200 206 1h;\n";
  }
  out << "    }\n";
  return out.str();
}

}  // namespace

NginxServer::NginxServer(const ProxyOrigin& origin, const TestCertificates& certs, const std::string& workDir, int port)
    : workDir_(workDir) {
  std::string locations = proxyLocation("/", origin, false);
  for (const auto& prefix : origin.cachedPrefixes) locations += proxyLocation(prefix, origin, true);
  start("  proxy_cache_path " + workDir + "/cache levels=1:2 keys_zone=slices:1m max_size=1g use_temp_path=off;\n",
        locations, certs, port);
}

void NginxServer::start(const std::string& httpExtra, const std::string& serverBody, const TestCertificates& certs,
                        int port) {
  const std::string& workDir = workDir_;
  std::filesystem::create_directories(workDir + "/tmp");
  const std::string pidFile = workDir + "/nginx.pid";
  for (int attempt = 0; attempt < 5 && !proc_; ++attempt) {
    if (port == 0) {
      port_ = freeLoopbackPort();
    } else {
      port_ = port;
      // A fixed port may still be held by a server of another test run; give it time to end.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
      while (waitForPort(port_, 50) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    std::filesystem::remove(pidFile);
    std::ostringstream conf;
    // Running as root the workers would switch to an unprivileged user that cannot read a private
    // temporary folder; they stay root here, which is only ever a test process on loopback.
    if (geteuid() == 0) conf << "user root;\n";
    conf << "worker_processes 1;\n"
         << "daemon off;\n"
         << "pid " << pidFile << ";\n"
         << "error_log " << workDir << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format ranges '$request_method $request_uri \"$http_range\" $status';\n"
         << "  access_log " << workDir << "/access.log ranges;\n"
         << "  client_body_temp_path " << workDir << "/tmp/body;\n"
         << "  proxy_temp_path " << workDir << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << workDir << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << workDir << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << workDir << "/tmp/scgi;\n"
         << httpExtra << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << certs.CertPem << ";\n"
         << "    ssl_certificate_key " << certs.KeyPem << ";\n"
         << serverBody << "  }\n"
         << "}\n";
    writeFile(workDir + "/nginx.conf", conf.str());
    ProcessOptions options;
    options.logPath = workDir + "/nginx.out";
    // The workers go with the master: a killed master alone leaves them serving, and holding whatever
    // the test inherited (the test lock among it).
    options.ownProcessGroup = true;
    auto proc = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", workDir, "-c", workDir + "/nginx.conf"}, options);
    // nginx writes its pid file only once it holds its port, so another server answering there is never
    // taken for this one. One that lost the port to another program exits, and the next attempt goes on.
    auto started = [&] { return std::filesystem::exists(pidFile) && proc->running(); };
    waitFor([&] { return started() || !proc->running(); }, std::chrono::seconds(60));
    if (started() && waitForPort(port_, 30000)) proc_ = std::move(proc);
  }
  if (!proc_) {
    throw std::runtime_error("nginx did not start on port " + std::to_string(port_) + "; see " + workDir +
                             "/error.log");
  }
}

NginxServer::~NginxServer() = default;

std::string NginxServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxServer::accessLog() const {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(workDir_ + "/access.log", ec)) return lines;
  std::istringstream in(readFile(workDir_ + "/access.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace vessa::test
