// Hashes one file with verifySHA256Stream, as the pack cache check does, and prints the wall time.
// Usage: sha_bench FILE EXPECTED_HEX
#include <chrono>
#include <cstdio>

#include "core/net/downloader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sha_bench FILE EXPECTED_HEX\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto check = vessa::verifySHA256Stream(argv[1], argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (check.err || !check.value.Match) {
    std::fprintf(stderr, "hash check failed: %s\n",
                 check.err ? check.err.text().c_str() : check.value.Computed.c_str());
    return 1;
  }
  std::printf("%.4f\n", secs);
  return 0;
}
