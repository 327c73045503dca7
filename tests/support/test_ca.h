#pragma once

#include <string>

namespace vessa::test {

// Files of a certificate authority made for one test and of a server certificate it signed for
// "localhost" and 127.0.0.1. Nothing here is ever trusted outside the test that made it.
struct TestCertificates {
  std::string CaPem;
  std::string CertPem;
  std::string KeyPem;
};

// Makes a fresh CA and server certificate in `dir` with the openssl command; throws on failure.
TestCertificates makeTestCertificates(const std::string& dir);

}  // namespace vessa::test
