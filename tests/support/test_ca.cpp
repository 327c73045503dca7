/*
 * Builds a small certificate chain by running the openssl command three times in one folder: a
 * self-signed CA, a server key with its signing request, then the server certificate signed by
 * that CA. Each step leaves files there that the last one reads by fixed names, so the order
 * matters. The first failing step throws, and no paths are returned.
 */
#include "support/test_ca.h"

#include <filesystem>
#include <stdexcept>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa::test {

namespace {

void openssl(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult r = runProcess(argv, dir);
  if (r.exitCode != 0) throw std::runtime_error("openssl " + args.front() + " failed: " + r.err);
}

}  // namespace

TestCertificates makeTestCertificates(const std::string& dir) {
  std::filesystem::create_directories(dir);
  openssl({"req",
           "-x509",
           "-new",
           "-newkey",
           "ec",
           "-pkeyopt",
           "ec_paramgen_curve:P-256",
           "-nodes",
           "-keyout",
           "ca.key",
           "-out",
           "ca.pem",
           "-days",
           "2",
           "-subj",
           "/CN=Vessa Test CA",
           "-addext",
           "basicConstraints=critical,CA:TRUE",
           "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"},
          dir);
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
           "-out", "server.csr", "-subj", "/CN=localhost"},
          dir);
  // The request carries only a subject. The names, the usages and the CA:FALSE mark enter the
  // server certificate through this file, which -extfile reads in the signing step below.
  writeFile(dir + "/server.ext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
           "server.pem", "-days", "2", "-extfile", "server.ext"},
          dir);
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

}  // namespace vessa::test
