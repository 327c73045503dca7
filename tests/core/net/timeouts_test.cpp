#include "core/net/timeouts.h"

#include <gtest/gtest.h>

#include "core/net/http_client.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;

TEST(Timeouts, TheDefaultsAreTheLaunchersLimits) {
  const Timeouts& t = defaultTimeouts();
  // The update flows: each deadline covers every attempt and every wait between them.
  EXPECT_EQ(t.GameManifestFetch, 30s);
  EXPECT_EQ(t.GameManifestRetries, 3);
  EXPECT_EQ(t.PackDownload, 20min);
  EXPECT_EQ(t.PackRetries, 4);
  EXPECT_EQ(t.LauncherManifestFetch, 25s);
  EXPECT_EQ(t.LauncherManifestRetries, 3);
  EXPECT_EQ(t.LauncherDownload, 300s);
  EXPECT_EQ(t.LauncherDownloadRetries, 4);
  // The downloader: four retries by default, 0.6 s * i * i before attempt i, a stalled transfer ended after 60 s.
  EXPECT_EQ(t.DownloadRetries, 4);
  EXPECT_EQ(t.RetryBackoffUnit, 600ms);
  EXPECT_EQ(t.Idle, 60s);
  // Reports: while bytes flow at most four a second, while waiting one a second.
  EXPECT_EQ(t.ProgressReportInterval, 250ms);
  EXPECT_EQ(t.WaitingReportInterval, 1s);
  // A game that ends with an error within ten seconds of its start did not come up.
  EXPECT_EQ(t.GameCrashWindow, 10s);

  // The client the launcher makes takes its limits from the same place.
  HttpClientSettings s = defaultHttpClientSettings();
  EXPECT_EQ(s.ConnectTimeout, 10s);
  EXPECT_EQ(s.TLSHandshakeTimeout, 10s);
  EXPECT_EQ(s.ResponseHeaderTimeout, 20s);
  EXPECT_EQ(s.KeepAliveInterval, 30s);
  EXPECT_EQ(s.IdleConnectionTimeout, 60s);
  EXPECT_EQ(s.ExpectContinueTimeout, 1s);
  EXPECT_EQ(s.IdleTimeout, 60s);

  Timeouts shorter;
  shorter.Idle = 300ms;
  shorter.Connect = 200ms;
  HttpClientSettings fromShorter = defaultHttpClientSettings(shorter);
  EXPECT_EQ(fromShorter.IdleTimeout, 300ms);
  EXPECT_EQ(fromShorter.ConnectTimeout, 200ms);
}

}  // namespace
}  // namespace vessa
