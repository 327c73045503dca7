// One pack's update staged the two ways the launcher can (for range_share_bench.sh): by ranges (plan against
// the installed pack's index, fetch the planned ranges, build the files in staging) or whole (download the
// pack with its SHA-256 check, unpack it beside the game, writing only the files that differ). Both leave the
// changed files in staging, flushed to the disk as the launcher does before it moves them; the move into the
// game is the same work either way and is not timed. The
// ranges are taken whatever share of the pack they carry, so that the share where the whole pack wins shows.
// Usage: range_share_bench GAME STAGING OLD_INDEX NEW_INDEX PACK_URL PACK_SHA256 CA_FILE ranged|whole
// Prints the seconds and the bytes fetched.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/install/ranged_update.h"
#include "core/install/zip_apply.h"
#include "core/net/downloader.h"
#include "core/trust/file_index.h"
#include "platform/file_system.h"

namespace {

vessa::FileIndex readIndex(const std::string& path) {
  vessa::FileIndex index;
  auto text = vessa::platform::readWholeFile(path, nullptr, 1 << 30);
  if (text.err || vessa::parseFileIndex(text.value, index)) {
    std::fprintf(stderr, "cannot read the index %s\n", path.c_str());
    std::exit(1);
  }
  return index;
}

vessa::Error ranged(vessa::Downloader& dl, char** argv, std::int64_t& fetched) {
  const vessa::FileIndex installed = readIndex(argv[3]);
  const vessa::FileIndex next = readIndex(argv[4]);
  vessa::RangedInputs in;
  in.next = &next;
  in.installed = &installed;
  in.target = argv[1];
  in.staging = std::string(argv[2]) + "/ranged";
  auto plan = vessa::planRangedUpdate(in);
  if (plan.err) return plan.err;
  fetched = plan.value.fetchBytes;
  return vessa::fetchRangedUpdate(dl.client(), vessa::Context::background(), argv[5], in, plan.value, nullptr);
}

vessa::Error whole(vessa::Downloader& dl, char** argv, std::int64_t& fetched) {
  const std::string archive = std::string(argv[2]) + "/pack.zip";
  vessa::DownloadOptions opts;
  opts.URL = argv[5];
  opts.DestPath = archive;
  opts.ExpectedSHA256 = argv[6];
  if (vessa::Error err = dl.DownloadFile(vessa::Context::background(), opts)) return err;
  fetched = readIndex(argv[4]).PackSize;
  vessa::ExtractOptions extract;
  extract.freshDest = true;
  extract.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  extract.unchangedIn = argv[1];
  return vessa::extractZipSafe(archive, std::string(argv[2]) + "/whole", extract);
}

// What was staged, on the disk (the launcher flushes the file system once before it moves the files in).
void flushStaging(const std::string& staging) {
  int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 9 ? argv[8] : "";
  if (mode != "ranged" && mode != "whole") {
    std::fprintf(stderr,
                 "usage: range_share_bench GAME STAGING OLD_INDEX NEW_INDEX PACK_URL PACK_SHA256 CA_FILE "
                 "ranged|whole\n");
    return 2;
  }
  vessa::HttpClientSettings settings = vessa::defaultHttpClientSettings();
  settings.ExtraCaBundle = argv[7];
  vessa::Downloader dl(settings);
  std::int64_t fetched = 0;
  auto start = std::chrono::steady_clock::now();
  vessa::Error err = mode == "ranged" ? ranged(dl, argv, fetched) : whole(dl, argv, fetched);
  if (!err) flushStaging(argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "%s failed: %s\n", mode.c_str(), err.text().c_str());
    return 1;
  }
  std::printf("%.3f %lld\n", secs, static_cast<long long>(fetched));
  return 0;
}
