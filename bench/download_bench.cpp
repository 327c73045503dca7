// Measures the downloader against a loopback HTTPS server that run_download_bench.sh starts:
// throughput and peak memory for one large file, and the time that connection reuse saves over many
// small files. Prints one "name value" line per measurement.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/net/downloader.h"

namespace {

using namespace vessa;
using Clock = std::chrono::steady_clock;

long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: download_bench CA_PEM LARGE_URL LARGE_SHA256 SMALL_URL_PREFIX SMALL_COUNT OUT_DIR\n");
    return 2;
  }
  const std::string ca = argv[1], largeUrl = argv[2], largeSha = argv[3], smallPrefix = argv[4];
  const int smallCount = std::atoi(argv[5]);
  const std::string out = argv[6];

  HttpClientSettings settings;
  settings.ExtraCaBundle = ca;

  const long rssBefore = peakRssKiB();
  // Plain (like the curl command: fetch and store) and verified (as packs are fetched: plus the hash pass).
  for (bool verified : {false, true}) {
    Downloader dl(settings);
    std::int64_t reports = 0, size = 0;
    const char* mode = verified ? "verified" : "plain";
    auto start = Clock::now();
    Error err = dl.DownloadFile(Context::background(), {largeUrl, out + "/large-" + mode + ".bin",
                                                        verified ? largeSha : "", 1, [&](const DownloadProgress& p) {
                                                          ++reports;
                                                          size = p.BytesTotal;
                                                        }});
    double took = seconds(Clock::now() - start);
    if (err) {
      std::fprintf(stderr, "large download failed: %s\n", err.text().c_str());
      return 1;
    }
    std::printf("large_%s_bytes %lld\n", mode, static_cast<long long>(size));
    std::printf("large_%s_seconds %.3f\n", mode, took);
    std::printf("large_%s_mib_per_s %.1f\n", mode, static_cast<double>(size) / took / (1024.0 * 1024.0));
    std::printf("large_%s_reports %lld\n", mode, static_cast<long long>(reports));
  }
  std::printf("rss_before_kib %ld\n", rssBefore);
  std::printf("rss_peak_kib %ld\n", peakRssKiB());

  auto smallUrl = [&](int i) { return smallPrefix + std::to_string(i); };
  auto smallDest = [&](const char* run, int i) { return out + "/" + run + "/" + std::to_string(i); };

  // One shared client for every file: connections stay open between downloads.
  Downloader shared(settings);
  auto start = Clock::now();
  for (int i = 0; i < smallCount; ++i) {
    if (Error err = shared.DownloadFile(Context::background(), {smallUrl(i), smallDest("shared", i), "", 1, {}})) {
      std::fprintf(stderr, "small download failed: %s\n", err.text().c_str());
      return 1;
    }
  }
  double sharedTook = seconds(Clock::now() - start);

  // A new client per file, as if nothing were kept: every download opens its own connection.
  start = Clock::now();
  std::int64_t freshConnections = 0;
  for (int i = 0; i < smallCount; ++i) {
    Downloader fresh(settings);
    if (Error err = fresh.DownloadFile(Context::background(), {smallUrl(i), smallDest("fresh", i), "", 1, {}})) {
      std::fprintf(stderr, "small download failed: %s\n", err.text().c_str());
      return 1;
    }
    freshConnections += fresh.client().connectionsOpened();
  }
  double freshTook = seconds(Clock::now() - start);

  std::printf("small_files %d\n", smallCount);
  std::printf("small_shared_seconds %.3f\n", sharedTook);
  std::printf("small_shared_connections %lld\n", static_cast<long long>(shared.client().connectionsOpened()));
  std::printf("small_fresh_seconds %.3f\n", freshTook);
  std::printf("small_fresh_connections %lld\n", static_cast<long long>(freshConnections));
  return 0;
}
