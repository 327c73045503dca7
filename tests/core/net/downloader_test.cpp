#include "core/net/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/net/outage_server.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/sha256.h"
#include "support/fault_server.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/wait.h"

namespace vessa {
namespace {

using test::readFile;
using test::writeFile;
using Clock = std::chrono::steady_clock;

// Deterministic bytes that differ at every offset a resume could land on.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return s;
}

bool exists(const std::string& p) { return std::filesystem::exists(p); }

// nginx writes a request's access-log line after the response has gone out: wait up to a second for
// `lines` of them.
std::vector<std::string> accessLogOf(const test::NginxServer& nginx, std::size_t lines) {
  std::vector<std::string> log = nginx.accessLog();
  for (int i = 0; i < 50 && log.size() < lines; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = nginx.accessLog();
  }
  return log;
}

class DownloaderTest : public ::testing::Test {
 protected:
  DownloaderTest() : certs_(test::makeTestCertificates(tmp_ / "certs")) {}

  HttpClientSettings settings() const {
    HttpClientSettings s;
    s.ExtraCaBundle = certs_.CaPem;
    return s;
  }

  // Waits between attempts of 50, 200, 450 ms ..., and waiting noticed after 200 ms of silence.
  static Timeouts shortTimeouts() {
    Timeouts t;
    t.RetryBackoffUnit = std::chrono::milliseconds(50);
    t.StallNotice = std::chrono::milliseconds(200);
    return t;
  }

  test::FaultServer& faults() {
    if (!faults_) faults_ = std::make_unique<test::FaultServer>(certs_, pattern(5000));
    return *faults_;
  }

  test::TempDir tmp_;
  test::TestCertificates certs_;
  std::unique_ptr<test::FaultServer> faults_;
};

struct Recorder {
  std::vector<DownloadProgress> reports;
  std::vector<Clock::time_point> at;
  DownloadEmit emit() {
    return [this](const DownloadProgress& p) {
      reports.push_back(p);
      at.push_back(Clock::now());
    };
  }
};

TEST_F(DownloaderTest, FetchesOverHttp2ReplacesDestinationAndReusesOneConnection) {
  const std::string content = pattern(3 * 1024 * 1024 + 17);
  writeFile(tmp_ / "www/packs/a.zip", content);
  writeFile(tmp_ / "www/packs/b.zip", "second file");
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  Downloader dl(settings());

  const std::string dest = tmp_ / "out/deep/a.zip";
  writeFile(dest, "old content");
  std::string upperSpaced = "  " + sha256Hex(content) + "  ";
  for (auto& c : upperSpaced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  Recorder rec;
  DownloadOptions opts{nginx.url("/packs/a.zip"), dest, upperSpaced, 3, rec.emit()};
  ASSERT_FALSE(dl.DownloadFile(Context::background(), opts)) << "download failed";
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(exists(dest + ".part"));

  const auto total = static_cast<std::int64_t>(content.size());
  ASSERT_GE(rec.reports.size(), 3u);
  EXPECT_EQ(rec.reports.front().BytesDone, 0);
  EXPECT_EQ(rec.reports.front().BytesTotal, total);
  EXPECT_EQ(rec.reports.front().Path, dest + ".part");
  EXPECT_EQ(rec.reports.front().URL, opts.URL);
  // The end-of-body report, then the final one with no speed.
  EXPECT_EQ(rec.reports[rec.reports.size() - 2].BytesDone, total);
  EXPECT_EQ(rec.reports.back().BytesDone, total);
  EXPECT_EQ(rec.reports.back().SpeedBps, 0);
  EXPECT_EQ(rec.reports.back().EtaSec, 0);
  for (std::size_t i = 1; i < rec.reports.size(); ++i) {
    EXPECT_GE(rec.reports[i].BytesDone, rec.reports[i - 1].BytesDone);
  }

  // HEAD and GET of both downloads travel over the one connection the client keeps.
  ASSERT_FALSE(dl.DownloadFile(Context::background(), {nginx.url("/packs/b.zip"), tmp_ / "out/b.zip", "", 1, {}}));
  EXPECT_EQ(readFile(tmp_ / "out/b.zip"), "second file");
  EXPECT_EQ(dl.client().connectionsOpened(), 1);
}

TEST_F(DownloaderTest, ResumesFromThePartialFileWithARangeRequest) {
  const std::string content = pattern(5000);
  writeFile(tmp_ / "www/f.bin", content);
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  Downloader dl(settings());

  const std::string dest = tmp_ / "out/f.bin";
  writeFile(dest + ".part", content.substr(0, 1000));
  Recorder rec;
  ASSERT_FALSE(dl.DownloadFile(Context::background(), {nginx.url("/f.bin"), dest, sha256Hex(content), 1, rec.emit()}));
  EXPECT_EQ(readFile(dest), content);
  ASSERT_FALSE(rec.reports.empty());
  EXPECT_EQ(rec.reports.front().BytesDone, 1000);
  EXPECT_EQ(rec.reports.front().BytesTotal, 5000);

  const std::vector<std::string> log = accessLogOf(nginx, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "HEAD /f.bin \"-\" 200");
  EXPECT_EQ(log[1], "GET /f.bin \"bytes=1000-\" 206");
}

TEST_F(DownloaderTest, APartialFileAsLongAsTheFileOrLongerStartsOver) {
  // A run that ended between the last byte and the rename leaves a complete partial file; an earlier,
  // longer version of the file leaves a longer one. Either way the server answers the range with 416.
  const std::string content = pattern(5000);
  writeFile(tmp_ / "www/f.bin", content);
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  struct Case {
    const char* name;
    std::string part;
    std::string sha;  // empty: no hash to check, as for a manifest
  } cases[] = {
      {"complete", content, ""},
      {"complete-hashed", content, sha256Hex(content)},
      {"longer", pattern(7000), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Downloader dl(settings());
    const std::string dest = tmp_ / (std::string("out/") + c.name);
    writeFile(dest + ".part", c.part);
    ASSERT_FALSE(dl.DownloadFile(Context::background(), {nginx.url("/f.bin"), dest, c.sha, 1, {}}));
    EXPECT_EQ(readFile(dest), content);
    EXPECT_FALSE(exists(dest + ".part"));
  }
  const std::vector<std::string> log = accessLogOf(nginx, 9);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[1], "GET /f.bin \"bytes=5000-\" 416");
  EXPECT_EQ(log[2], "GET /f.bin \"-\" 200");
  EXPECT_EQ(log[7], "GET /f.bin \"bytes=7000-\" 416");
  EXPECT_EQ(log[8], "GET /f.bin \"-\" 200");
}

TEST_F(DownloaderTest, RestartsFromZeroWhenTheServerCannotResume) {
  // HEAD refused, no "bytes" in Accept-Ranges, HEAD promising ranges: what the HEAD says never throws
  // the kept bytes away; the range answered with 200 does, and the plain GET fetches the whole file.
  for (std::string path : {"/no-head", "/no-ranges", "/ignore-range"}) {
    SCOPED_TRACE(path);
    Downloader dl(settings());
    const std::string dest = tmp_ / ("out" + path);
    writeFile(dest + ".part", std::string(1000, 'x'));
    Recorder rec;
    ASSERT_FALSE(
        dl.DownloadFile(Context::background(), {faults().url(path), dest, sha256Hex(faults().body()), 1, rec.emit()}));
    EXPECT_EQ(readFile(dest), faults().body());
    EXPECT_EQ(rec.reports.front().BytesDone, 0);
    auto gets = faults().requests("GET", path);
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].Range, "bytes=1000-");
    EXPECT_EQ(gets[1].Range, "");
  }
}

TEST_F(DownloaderTest, RangeIgnoredAndPlainRetryRefusedFailsTheAttemptWithItsStatus) {
  Downloader dl(settings());
  const std::string part = tmp_ / "x.part";
  writeFile(part, std::string(1000, 'x'));
  Error err = dl.downloadOnce(Context::background(), faults().url("/ignore-range-404"), part, {});
  EXPECT_EQ(err.text(), "http 404");
  EXPECT_FALSE(exists(part));
}

TEST_F(DownloaderTest, ShortBodyFailsTheAttemptAndTheNextOneResumesWhereItStopped) {
  Downloader dl(settings());
  const std::string part = tmp_ / "s.part";
  Error first = dl.downloadOnce(Context::background(), faults().url("/short"), part, {});
  EXPECT_EQ(first.text(), "incomplete download: got 3000 of 5000 bytes");
  EXPECT_EQ(readFile(part).size(), 3000u);

  ASSERT_FALSE(dl.downloadOnce(Context::background(), faults().url("/short"), part, {}));
  EXPECT_EQ(readFile(part), faults().body());
  auto gets = faults().requests("GET", "/short");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Range, "bytes=3000-");
}

TEST_F(DownloaderTest, TotalComesFromContentRangeOrOffsetPlusLength) {
  for (std::string path : {"/range-total", "/range-star"}) {
    SCOPED_TRACE(path);
    Downloader dl(settings());
    const std::string part = tmp_ / ("r" + path.substr(1) + ".part");
    writeFile(part, faults().body().substr(0, 1000));
    Recorder rec;
    ASSERT_FALSE(dl.downloadOnce(Context::background(), faults().url(path), part, rec.emit()));
    ASSERT_FALSE(rec.reports.empty());
    EXPECT_EQ(rec.reports.front().BytesDone, 1000);
    EXPECT_EQ(rec.reports.front().BytesTotal, 5000);
    EXPECT_EQ(readFile(part), faults().body());
  }
}

TEST(InferTotal, ReadsContentRangeThenContentLength) {
  struct Case {
    std::int64_t offset;
    long status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t want;
  };
  const Case cases[] = {
      {0, 206, {{"content-range", "bytes 0-99/1000"}}, 1000},
      {1000, 206, {{"content-range", "bytes 1000-4999/*"}, {"content-length", "4000"}}, 5000},
      {1000, 206, {{"content-range", "bytes 1000-4999/ 5000"}, {"content-length", "4000"}}, 5000},
      {0, 206, {{"content-range", "a/b/1000"}, {"content-length", "7"}}, 7},
      {1000, 200, {{"content-length", "4000"}}, 4000},
      {0, 200, {{"content-length", "-5"}}, -1},
      {0, 200, {{"content-length", "12x"}}, -1},
      {0, 200, {}, -1},
      {0, 200, {{"content-range", "bytes 0-99/1000"}}, -1},
      // A resumed length that overflows with the offset tells no size.
      {1000, 206, {{"content-length", "9223372036854775000"}}, -1},
      {1000, 206, {{"content-length", "9223372036854774807"}}, 9223372036854775807},
  };
  for (const auto& c : cases) {
    HttpResponseHead head{c.status, c.headers};
    EXPECT_EQ(inferTotal(c.offset, head), c.want) << c.status << " offset " << c.offset;
  }
}

TEST_F(DownloaderTest, AlwaysFailingServerGetsFiveAttemptsWithGrowingWaits) {
  Downloader dl(settings(), shortTimeouts());
  Recorder rec;
  auto start = Clock::now();
  Error err = dl.DownloadFile(Context::background(), {faults().url("/not-found"), tmp_ / "nf.bin", "", -1, rec.emit()});
  auto took = Clock::now() - start;
  EXPECT_EQ(err.text(), "http 404");
  EXPECT_EQ(faults().requests("GET", "/not-found").size(), 5u);
  // (1 + 4 + 9 + 16) back-off units of waiting between the attempts.
  EXPECT_GE(took, shortTimeouts().RetryBackoffUnit * 30);
  EXPECT_FALSE(exists(tmp_ / "nf.bin"));
  // Each wait between attempts is reported as waiting, with the seconds to the next attempt.
  std::size_t retryReports = 0;
  for (const auto& r : rec.reports) {
    if (r.RetryInSec == 0) continue;
    ++retryReports;
    EXPECT_TRUE(r.Waiting);
    EXPECT_EQ(r.SpeedBps, 0);
    EXPECT_EQ(r.EtaSec, 0);
    EXPECT_EQ(r.BytesTotal, -1);
  }
  EXPECT_GE(retryReports, 4u);
}

TEST_F(DownloaderTest, HashMismatchOnEveryAttemptLeavesNoFilesAndKeepsTheOldDestination) {
  Downloader dl(settings());
  const std::string dest = tmp_ / "h.bin";
  writeFile(dest, "previous");
  const std::string actual = sha256Hex(faults().body());
  std::string wrong(64, 'A');
  Error err = dl.DownloadFile(Context::background(), {faults().url("/file"), dest, wrong, 1, {}});
  EXPECT_EQ(err.text(), "sha256 mismatch: expected " + std::string(64, 'a') + " got " + actual);
  EXPECT_EQ(faults().requests("GET", "/file").size(), 2u);
  EXPECT_FALSE(exists(dest + ".part"));
  EXPECT_EQ(readFile(dest), "previous");

  // An inner space is not normalised away: the right digest written in two halves never matches.
  std::string spaced = actual.substr(0, 32) + " " + actual.substr(32);
  err = dl.DownloadFile(Context::background(), {faults().url("/file"), dest, spaced, 1, {}});
  EXPECT_EQ(err.text(), "sha256 mismatch: expected " + spaced + " got " + actual);
}

TEST_F(DownloaderTest, AFullDiskEndsTheDownloadWithTheSystemsWordsAndKeepsAPrefixToResume) {
  // Many 256 KiB pieces, written behind the transfer by the writer's own thread: the refusal of one must
  // end the transfer, reach the caller and leave the bytes before it in order.
  const std::string content = pattern(6 * 1024 * 1024 + 5);
  writeFile(tmp_ / "www/big.bin", content);
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  test::SmallDisk disk(2 << 20);
  REQUIRE_SMALL_DISK(disk);
  Downloader dl(settings(), shortTimeouts());
  const std::string dest = disk.root() + "/big.bin";
  Error err = dl.DownloadFile(Context::background(), {nginx.url("/big.bin"), dest, sha256Hex(content), 1, {}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("no space left on device"), std::string::npos) << err.text();
  EXPECT_FALSE(exists(dest));
  const std::string kept = readFile(dest + ".part");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), content.size());
  EXPECT_TRUE(content.compare(0, kept.size(), kept) == 0) << "the kept bytes are the file's first ones";

  // With room, the same download completes and its hash, taken on the writer's thread, matches.
  ASSERT_FALSE(
      dl.DownloadFile(Context::background(), {nginx.url("/big.bin"), tmp_ / "big.bin", sha256Hex(content), 1, {}}));
  EXPECT_EQ(readFile(tmp_ / "big.bin"), content);
}

TEST_F(DownloaderTest, CancelDuringTheWaitReturnsAtOnceWithoutAnotherAttempt) {
  Downloader dl(settings());
  test::FaultServer& server = faults();
  auto ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    while (server.requests("GET", "/not-found").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx->cancel();
  });
  auto start = Clock::now();
  Error err = dl.DownloadFile(ctx, {faults().url("/not-found"), tmp_ / "c.bin", "", 4, {}});
  canceller.join();
  EXPECT_TRUE(is(err, errContextCanceled())) << err.text();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(faults().requests("GET", "/not-found").size(), 1u);
}

TEST_F(DownloaderTest, DeadlineEndsAStalledTransferAndKeepsThePartialFile) {
  Downloader dl(settings());
  const std::string dest = tmp_ / "stall.bin";
  auto ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(1200));
  auto start = Clock::now();
  Error err = dl.DownloadFile(ctx, {faults().url("/stall"), dest, "", 3, {}});
  EXPECT_TRUE(is(err, errDeadlineExceeded())) << err.text();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(readFile(dest + ".part").size(), 1000u);
  EXPECT_FALSE(exists(dest));

  // Also when the context ends while the HEAD probe waits: a probe cut short is no sign that the
  // server cannot resume, so the partial file stays.
  const std::string part = tmp_ / "probe.part";
  writeFile(part, std::string(1000, 'p'));
  auto shortCtx = Context::withTimeout(Context::background(), std::chrono::milliseconds(400));
  err = dl.downloadOnce(shortCtx, faults().url("/stall-head"), part, {});
  EXPECT_TRUE(is(err, errDeadlineExceeded())) << err.text();
  EXPECT_EQ(readFile(part).size(), 1000u);
}

TEST_F(DownloaderTest, ResponseHeadersMustArriveInTime) {
  HttpClientSettings s = settings();
  s.ResponseHeaderTimeout = std::chrono::milliseconds(300);
  Downloader dl(s);
  Error err = dl.downloadOnce(Context::background(), faults().url("/stall-head"), tmp_ / "sh.part", {});
  EXPECT_NE(err.text().find("timeout awaiting response headers"), std::string::npos) << err.text();
}

TEST_F(DownloaderTest, ReportsAreThrottledAndEtaNeedsAKnownTotal) {
  for (std::string path : {"/slow", "/slow-chunked"}) {
    SCOPED_TRACE(path);
    Downloader dl(settings());
    Recorder rec;
    const std::string dest = tmp_ / ("out" + path);
    ASSERT_FALSE(dl.DownloadFile(Context::background(), {faults().url(path), dest, "", 1, rec.emit()}));
    EXPECT_EQ(readFile(dest), faults().body());
    const bool known = path == "/slow";
    ASSERT_GE(rec.reports.size(), 4u);
    // Reports between the first and the end-of-body one come at least 250 ms apart.
    for (std::size_t i = 2; i + 2 < rec.reports.size(); ++i) {
      EXPECT_GE(rec.at[i] - rec.at[i - 1], std::chrono::milliseconds(250));
    }
    bool sawSpeed = false, sawEta = false;
    for (const auto& r : rec.reports) {
      EXPECT_EQ(r.BytesTotal, known ? 5000 : -1);
      if (r.SpeedBps > 0) sawSpeed = true;
      if (r.EtaSec > 0) sawEta = true;
      if (!known) {
        EXPECT_EQ(r.EtaSec, 0);
      }
    }
    EXPECT_TRUE(sawSpeed);
    EXPECT_EQ(sawEta, known);
  }
}

TEST_F(DownloaderTest, EmptyBodyWithoutATotalGivesAnEmptyFile) {
  Downloader dl(settings());
  const std::string dest = tmp_ / "empty.bin";
  ASSERT_FALSE(dl.DownloadFile(Context::background(), {faults().url("/empty"), dest, "", 1, {}}));
  ASSERT_TRUE(exists(dest));
  EXPECT_EQ(readFile(dest), "");
}

TEST_F(DownloaderTest, BadInputFailsWithAClearErrorAndTouchesNothing) {
  Downloader dl(settings());
  // A destination folder that cannot exist: its parent is a file.
  writeFile(tmp_ / "blocker", "file");
  Error err = dl.DownloadFile(Context::background(), {faults().url("/file"), tmp_ / "blocker/sub/x.bin", "", 1, {}});
  EXPECT_TRUE(err);
  EXPECT_TRUE(faults().requests().empty());

  for (std::string url : {"not a url", "https://", "ftp://127.0.0.1/x"}) {
    Error e = dl.downloadOnce(Context::background(), url, tmp_ / "bad.part", {});
    EXPECT_TRUE(e) << url;
    EXPECT_NE(e.text().find(url), std::string::npos) << e.text();
  }
}

TEST_F(DownloaderTest, UntrustedCertificateIsRefused) {
  HttpClientSettings s;  // no extra CA: the test CA is unknown to the system
  Downloader dl(s);
  Error err = dl.downloadOnce(Context::background(), faults().url("/file"), tmp_ / "u.part", {});
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("certificate"), std::string::npos) << err.text();
  EXPECT_TRUE(faults().requests("GET", "/file").empty());
}

// Whoever explains or handles a failure reads the kind its source gave it, whatever wrapping made of the text.
TEST_F(DownloaderTest, FailuresCarryTheKindTheirSourceGaveThem) {
  const Timeouts once = shortTimeouts();
  struct Case {
    const char* name;
    std::function<Error()> fail;
    ErrorKind want;
  };
  const Case cases[] = {
      {"connection refused",
       [&] {
         Downloader dl(settings(), once);
         const std::string url = "https://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/f.bin";
         return dl.DownloadFile(Context::background(), {url, tmp_ / "refused.bin", "", 1, {}});
       },
       ErrorKind::Network},
      {"certificate not trusted",
       [&] {
         Downloader dl(HttpClientSettings{}, once);
         return dl.DownloadFile(Context::background(), {faults().url("/file"), tmp_ / "untrusted.bin", "", 1, {}});
       },
       ErrorKind::Tls},
      {"answered 404",
       [&] {
         Downloader dl(settings(), once);
         return dl.DownloadFile(Context::background(), {faults().url("/not-found"), tmp_ / "nf.bin", "", 1, {}});
       },
       ErrorKind::Server},
      {"cancelled",
       [&] {
         Downloader dl(settings(), once);
         auto ctx = Context::withCancel(Context::background());
         ctx->cancel();
         return dl.DownloadFile(ctx, {faults().url("/file"), tmp_ / "cancelled.bin", "", 1, {}});
       },
       ErrorKind::Cancelled},
      {"deadline passed",
       [&] {
         Downloader dl(settings(), once);
         auto ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(300));
         return dl.DownloadFile(ctx, {faults().url("/stall"), tmp_ / "stall.bin", "", 1, {}});
       },
       ErrorKind::TimedOut},
      {"signed by another key",
       [] {
         auto signer = ed25519Generate();
         auto other = ed25519Generate();
         GamePacksManifest m;
         m.Payload.Version = "1.0.0";
         m.Signature = base64Encode(ed25519Sign(signer.value.Seed, canonicalPayload(m.Payload)).value);
         return wrap("game manifest signature invalid", m.Verify(other.value.PublicKey));
       },
       ErrorKind::Signature},
  };
  for (const auto& c : cases) {
    Error err = c.fail();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(kindOf(err), c.want) << c.name << ": " << err.text();
  }
}

TEST_F(DownloaderTest, AFullDiskIsADiskFullErrorFromTheFileSystem) {
  const std::string content = pattern(3 * 1024 * 1024);
  writeFile(tmp_ / "www/big.bin", content);
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  test::SmallDisk disk(1 << 20);
  REQUIRE_SMALL_DISK(disk);
  Downloader dl(settings(), shortTimeouts());
  Error err = dl.DownloadFile(Context::background(), {nginx.url("/big.bin"), disk.root() + "/big.bin", "", 1, {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(kindOf(err), ErrorKind::DiskFull) << err.text();
}

TEST_F(DownloaderTest, ConcurrentDownloadsShareOneClient) {
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) {
    contents.push_back(pattern(200'000 + i * 7919));
    writeFile(tmp_ / ("www/f" + std::to_string(i)), contents.back());
  }
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  Downloader dl(settings());
  std::vector<Error> errs(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      std::string name = "/f" + std::to_string(i);
      errs[i] = dl.DownloadFile(Context::background(),
                                {nginx.url(name), tmp_ / ("out" + name), sha256Hex(contents[i]), 1, {}});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(errs[i]) << errs[i].text();
    EXPECT_EQ(readFile(tmp_ / ("out/f" + std::to_string(i))), contents[i]);
  }
}

TEST_F(DownloaderTest, RedirectsAreFollowedOnlyOverHttpsOnTheSameHost) {
  Downloader dl(settings());
  ASSERT_FALSE(dl.downloadOnce(Context::background(), faults().url("/redirect-same"), tmp_ / "same.part", {}));
  EXPECT_EQ(readFile(tmp_ / "same.part"), faults().body());
  const std::size_t followed = faults().requests("GET", "/file").size();
  EXPECT_EQ(followed, 1u);

  // "localhost" is this very server, so only the rule can stop the hop, and it must stop it before
  // anything is asked of the target.
  for (std::string path : {"/redirect-other", "/redirect-http"}) {
    SCOPED_TRACE(path);
    const std::string part = tmp_ / ("r" + path.substr(1) + ".part");
    Error err = dl.downloadOnce(Context::background(), faults().url(path), part, {});
    EXPECT_NE(err.text().find("refused: only https on 127.0.0.1 is followed"), std::string::npos) << err.text();
    EXPECT_FALSE(exists(part));
  }
  EXPECT_EQ(faults().requests("GET", "/file").size(), followed);
  EXPECT_TRUE(faults().requests("HEAD", "/file").size() <= 1u);
}

TEST_F(DownloaderTest, StopsAsSoonAsTheBodyPassesItsCap) {
  Downloader dl(settings());
  struct Case {
    std::string path;
    std::int64_t maxBytes;
    bool fits;
  };
  // The body is 5000 bytes; /file announces it, /endless never ends.
  const Case cases[] = {
      {"/file", 5000, true},
      {"/file", 4999, false},
      {"/endless", 20000, false},
      {"/no-head", 4999, false},  // no size known before the body comes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.maxBytes));
    const std::string dest = tmp_ / ("cap" + c.path + std::to_string(c.maxBytes));
    DownloadOptions opts{faults().url(c.path), dest, "", 1, {}, c.maxBytes};
    Error err = dl.DownloadFile(Context::background(), opts);
    if (c.fits) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(readFile(dest), faults().body());
      continue;
    }
    EXPECT_TRUE(is(err, errDownloadTooLarge())) << err.text();
    EXPECT_EQ(err.text(), "download too large: more than " + std::to_string(c.maxBytes) + " bytes");
    EXPECT_FALSE(exists(dest));
    EXPECT_FALSE(exists(dest + ".part"));
  }
  // A size announced past the cap is refused before any body is asked for.
  EXPECT_EQ(faults().requests("GET", "/file").size(), 1u);
}

TEST_F(DownloaderTest, AnIdleTransferEndsAndTheRetryResumesAndHashesTheKeptBytes) {
  HttpClientSettings s = settings();
  s.IdleTimeout = std::chrono::milliseconds(300);
  Downloader dl(s);
  const std::string dest = tmp_ / "idle.bin";
  ASSERT_FALSE(
      dl.DownloadFile(Context::background(), {faults().url("/stall-once"), dest, sha256Hex(faults().body()), 2, {}}));
  EXPECT_EQ(readFile(dest), faults().body());
  auto gets = faults().requests("GET", "/stall-once");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].Range, "bytes=1000-");

  Error err = dl.downloadOnce(Context::background(), faults().url("/stall-once"), tmp_ / "idle2.part", {});
  EXPECT_NE(err.text().find("idle timeout: no data for 300 ms"), std::string::npos) << err.text();
}

TEST_F(DownloaderTest, TheHashCoversTheKeptPrefixOfAResumedFile) {
  // The kept bytes are wrong: a hash over the new bytes alone could not notice. The mismatch throws the
  // partial file away and the next attempt fetches everything.
  Downloader dl(settings());
  const std::string dest = tmp_ / "prefix.bin";
  writeFile(dest + ".part", std::string(1000, 'x'));
  const std::string want = sha256Hex(faults().body());
  Error err = dl.DownloadFile(Context::background(), {faults().url("/file"), dest, want, 1, {}});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(readFile(dest), faults().body());
  auto gets = faults().requests("GET", "/file");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].Range, "bytes=1000-");
  EXPECT_EQ(gets[1].Range, "");

  // When every attempt mismatches, the error names the hash of the whole file, kept prefix included.
  const std::string other = tmp_ / "other.bin";
  writeFile(other + ".part", faults().body().substr(0, 1000));
  err = dl.DownloadFile(Context::background(), {faults().url("/file"), other, sha256Hex("other"), 1, {}});
  EXPECT_EQ(err.text(), "sha256 mismatch: expected " + sha256Hex("other") + " got " + want);
  EXPECT_FALSE(exists(other + ".part"));
  EXPECT_EQ(faults().requests("GET", "/file")[2].Range, "bytes=1000-");
}

// Reports of a download that runs on another thread, read while it runs.
class SharedRecorder {
 public:
  DownloadEmit emit() {
    return [this](const DownloadProgress& p) {
      std::lock_guard lock(mu_);
      reports_.push_back(p);
    };
  }
  std::vector<DownloadProgress> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::size_t count(const std::function<bool(const DownloadProgress&)>& match) const {
    std::size_t n = 0;
    for (const auto& r : reports()) n += match(r) ? 1 : 0;
    return n;
  }
  // Waiting for the server (not between attempts) with `done` bytes kept.
  std::size_t waitingAt(std::int64_t done) const {
    return count([done](const DownloadProgress& r) { return r.Waiting && r.RetryInSec == 0 && r.BytesDone == done; });
  }
  std::size_t retryWaits() const {
    return count([](const DownloadProgress& r) { return r.RetryInSec > 0; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<DownloadProgress> reports_;
};

// Only ends a broken run; every wait below is for a condition.
constexpr auto kPatience = std::chrono::seconds(60);

TEST_F(DownloaderTest, AnOutageKeepsTheReceivedBytesAndTheDownloadResumesWhenTheServerIsBack) {
  const std::string content = pattern(1024 * 1024);
  constexpr std::int64_t kCut = 300'000;
  test::OutageServer server(certs_, content);
  server.holdAt(kCut);
  Downloader dl(settings(), shortTimeouts());
  SharedRecorder rec;
  const std::string dest = tmp_ / "outage.bin";
  Error err;
  std::thread download([&] {
    err = dl.DownloadFile(Context::background(), {server.url(), dest, sha256Hex(content), 10, rec.emit()});
  });

  // The server falls silent mid-file: the reports say so, again and again, instead of freezing.
  ASSERT_TRUE(test::waitFor([&] { return rec.waitingAt(kCut) >= 2; }, kPatience));
  for (const auto& r : rec.reports()) {
    if (!r.Waiting) continue;
    EXPECT_EQ(r.SpeedBps, 0);
    EXPECT_EQ(r.EtaSec, 0);
    // A slow start can wait for the answer's headers too; the total is known once the body has begun.
    if (r.BytesDone == kCut) EXPECT_EQ(r.BytesTotal, static_cast<std::int64_t>(content.size()));
  }
  // Then it goes away: the transfer is cut, and the next attempts find nobody listening.
  server.stop();
  ASSERT_TRUE(test::waitFor([&] { return rec.retryWaits() >= 2; }, kPatience));
  EXPECT_EQ(readFile(dest + ".part"), content.substr(0, kCut));

  server.release();
  server.start();
  download.join();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(readFile(dest), content);
  EXPECT_FALSE(exists(dest + ".part"));
  auto gets = server.gets();
  ASSERT_GE(gets.size(), 2u);
  EXPECT_EQ(gets.front().Range, "");
  for (std::size_t i = 1; i < gets.size(); ++i) EXPECT_EQ(gets[i].Range, "bytes=300000-");
  EXPECT_FALSE(rec.reports().back().Waiting);
}

TEST_F(DownloaderTest, KeptBytesSurviveARefusedHeadAndGoOnlyWhenTheFileChanged) {
  const std::string first = pattern(5000);
  std::string second = pattern(6000);
  std::reverse(second.begin(), second.end());
  using Head = test::OutageServer::Head;
  struct Case {
    const char* name;
    Head head;
    bool republished;  // the server comes back with another file, of another size
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"head answered", Head::Answered, false, {"", "bytes=1000-"}},
      {"head refused", Head::Refused, false, {"", "bytes=1000-"}},
      // The HEAD tells the new size before anything is asked for.
      {"changed, head answered", Head::Answered, true, {"", ""}},
      // The range answer's total tells it; its body is not written.
      {"changed, head refused", Head::Refused, true, {"", "bytes=1000-", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::OutageServer server(certs_, first, c.head);
    server.holdAt(1000);
    Downloader dl(settings(), shortTimeouts());
    SharedRecorder rec;
    const std::string dest = tmp_ / (std::string("kept/") + c.name);
    const std::string& want = c.republished ? second : first;
    Error err;
    std::thread download([&] {
      err = dl.DownloadFile(Context::background(), {server.url(), dest, sha256Hex(want), 10, rec.emit()});
    });
    ASSERT_TRUE(test::waitFor([&] { return rec.waitingAt(1000) >= 1; }, kPatience));
    server.stop();
    ASSERT_TRUE(test::waitFor([&] { return rec.retryWaits() >= 1; }, kPatience));
    server.release();
    server.start(c.republished ? second : "");
    download.join();
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(readFile(dest), want);
    std::vector<std::string> ranges;
    for (const auto& g : server.gets()) ranges.push_back(g.Range);
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST_F(DownloaderTest, TheSpeedLimitHoldsAllTransfersTogetherToTheCap) {
  constexpr std::int64_t kCap = 256 * 1024;
  const std::string content = pattern(512 * 1024);
  writeFile(tmp_ / "www/big.bin", content);
  test::NginxServer nginx(tmp_ / "www", certs_, tmp_ / "nginx");
  test::OutageServer plain(certs_, content);
  struct Case {
    const char* name;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"one over http/2", {nginx.url("/big.bin")}},
      {"two at once, http/2 and http/1.1", {nginx.url("/big.bin"), plain.url()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Downloader dl(settings());
    dl.setSpeedLimit(kCap);
    EXPECT_EQ(dl.speedLimit(), kCap);
    std::vector<Error> errs(c.urls.size());
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      threads.emplace_back([&, i] {
        const std::string dest = tmp_ / ("limited/" + std::string(c.name) + std::to_string(i));
        errs[i] = dl.DownloadFile(Context::background(), {c.urls[i], dest, sha256Hex(content), 1, {}});
      });
    }
    for (auto& t : threads) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& e : errs) EXPECT_FALSE(e) << e.text();
    // The bucket lets a quarter of a second's worth through at once and a read may overdraw it; the rest
    // comes at the cap. A generous margin below that, and no upper bound.
    const double bytes = static_cast<double>(content.size() * c.urls.size());
    const double least = (bytes - kCap / 2.0) / kCap;
    EXPECT_GE(took, 0.8 * least);
  }
}

TEST_F(DownloaderTest, ALimitSetMidTransferTakesEffectAndCancellingStillEndsItAtOnce) {
  const std::string content = pattern(2 * 1024 * 1024);
  constexpr std::int64_t kHold = 64 * 1024;
  constexpr std::int64_t kCap = 128 * 1024;
  test::OutageServer server(certs_, content);
  server.holdAt(kHold);
  Downloader dl(settings(), shortTimeouts());
  SharedRecorder rec;
  const std::string dest = tmp_ / "mid.bin";
  auto ctx = Context::withCancel(Context::background());
  Error err;
  std::thread download([&] { err = dl.DownloadFile(ctx, {server.url(), dest, "", 1, rec.emit()}); });

  // The transfer runs without a cap and is waiting for more when the cap comes.
  ASSERT_TRUE(test::waitFor([&] { return rec.waitingAt(kHold) >= 1; }, kPatience));
  dl.setSpeedLimit(kCap);
  auto capped = Clock::now();
  server.release();
  constexpr std::int64_t kMeasured = kHold + 2 * kCap;
  ASSERT_TRUE(
      test::waitFor([&] { return rec.count([](const auto& r) { return r.BytesDone >= kMeasured; }) > 0; }, kPatience));
  const double took = std::chrono::duration<double>(Clock::now() - capped).count();
  EXPECT_GE(took, 0.8 * (kMeasured - kHold - kCap / 2.0) / kCap);

  // Held back by the cap, with seconds of the file still to come, the transfer ends as soon as its
  // context does, and what came stays for the next run.
  ctx->cancel();
  auto cancelled = Clock::now();
  download.join();
  EXPECT_TRUE(is(err, errContextCanceled())) << err.text();
  EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(5));
  EXPECT_FALSE(exists(dest));
  const std::string kept = readFile(dest + ".part");
  ASSERT_GE(static_cast<std::int64_t>(kept.size()), kMeasured);
  ASSERT_LT(kept.size(), content.size());
  EXPECT_EQ(kept, content.substr(0, kept.size()));

  dl.setSpeedLimit(0);
  ASSERT_FALSE(dl.DownloadFile(Context::background(), {server.url(), dest, sha256Hex(content), 1, {}}));
  EXPECT_EQ(readFile(dest), content);
  EXPECT_EQ(server.gets().back().Range, "bytes=" + std::to_string(kept.size()) + "-");
}

}  // namespace
}  // namespace vessa
