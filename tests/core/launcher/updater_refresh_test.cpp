// The updater program brought up to date through the launcher manifest, against a channel published by
// vessa-channel and served over HTTPS.
#include "core/launcher/updater_refresh.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/install/update_lock.h"
#include "core/trust/sha256.h"
#include "support/app_internals.h"
#include "support/channel_fixture.h"

namespace vessa {
namespace {

// Counts the log events whose msg is exactly the given text, adding the result of each comparison
// as 0 or 1.
int logged(const test::RecordingShell& shell, const std::string& msg) {
  int n = 0;
  for (const auto& e : shell.eventsNamed("log")) n += nlohmann::json::parse(e)["msg"] == msg;
  return n;
}

// CheckMiniUpdate itself brings the updater in, although it reports that no launcher update is
// needed. The second check must find the installed file already matching.
TEST(UpdaterRefresh, ANewUpdaterIsVerifiedAndPutInPlaceBeforeItIsNeeded) {
  test::Channel channel;
  test::writeFile(channel.src("launcher.bin"), "launcher 1.0.0");
  test::writeFile(channel.src("updater-2.exe"), "updater, second edition");
  // The launcher reports 1.0.0: no launcher update is due, the updater is brought in all the same.
  channel.publishLauncher("1.0.0", channel.src("launcher.bin"), "", {"--updater", channel.src("updater-2.exe")});
  test::ChannelApp a(channel);
  const std::string installed = a.root / "updater.exe";
  test::writeFile(installed, "updater, first edition");

  MiniUpdateCheck check = a.app.CheckMiniUpdate(channel.launcherManifestUrl());
  EXPECT_FALSE(check.Err) << check.Err.text();
  EXPECT_FALSE(check.Needed);
  EXPECT_EQ(test::readFile(installed), "updater, second edition");
  EXPECT_EQ(logged(a.shell, "Updater updated"), 1);

  // The same updater again: nothing is downloaded.
  const auto before = channel.accessLog().size();
  (void)a.app.CheckMiniUpdate(channel.launcherManifestUrl());
  // Still 1 from the first check: a second replacement would have made it 2.
  EXPECT_EQ(logged(a.shell, "Updater updated"), 1);
  int updaterFetches = 0;
  // Starts at the log's length before the second check, so the download made by the first one is
  // not counted.
  for (std::size_t i = before; i < channel.accessLog().size(); ++i) {
    updaterFetches += channel.accessLog()[i].find("updater-2.exe") != std::string::npos;
  }
  EXPECT_EQ(updaterFetches, 0);
}

// Two reasons to leave the installed file alone: a hash that does not match, which is logged as a
// failure, and a held lock, which gives Busy without an error.
TEST(UpdaterRefresh, BytesThatDoNotMatchTheSignedHashOrAHeldLockLeaveTheInstalledUpdater) {
  test::Channel channel;
  test::ChannelApp a(channel);
  const std::string installed = a.root / "updater.exe";
  test::writeFile(installed, "updater, first edition");
  MiniPayload p;
  p.Version = "1.0.0";
  p.LauncherURL = channel.serveFile("launcher/l.bin", "launcher");
  p.LauncherSHA256 = sha256Hex("launcher");
  // The served bytes and the hash are made from different texts, so the download succeeds and the
  // hash check alone refuses it.
  p.UpdaterURL = channel.serveFile("launcher/u.exe", "tampered updater");
  p.UpdaterSHA256 = sha256Hex("the updater that was signed");
  channel.writeLauncherManifest(p);
  MiniUpdateCheck check = a.app.CheckMiniUpdate(channel.launcherManifestUrl());
  EXPECT_FALSE(check.Err) << "an updater that fails its check never fails the launcher check";
  EXPECT_EQ(test::readFile(installed), "updater, first edition");
  EXPECT_EQ(logged(a.shell, "Updater update failed"), 1);

  // While an update holds the lock the updater may be about to run: it is left for the next check.
  p.UpdaterURL = channel.serveFile("launcher/u2.exe", "updater, second edition");
  // Now the hash matches the served bytes, which leaves the lock as the only thing that can stop
  // the replacement.
  p.UpdaterSHA256 = sha256Hex("updater, second edition");
  auto lock = AcquireUpdateLock(a.root / "cache");
  ASSERT_FALSE(lock.err) << lock.err.text();
  // Called directly with the payload, because the result of CheckMiniUpdate does not tell Busy
  // from Replaced.
  auto busy = refreshUpdater(Context::background(), *test::AppInternals(a.app).ensureDownloader(),
                             pathsFromRoot(a.root.path()), p, Timeouts{});
  ASSERT_FALSE(busy.err) << busy.err.text();
  EXPECT_EQ(busy.value, UpdaterRefresh::Busy);
  EXPECT_EQ(test::readFile(installed), "updater, first edition");
  // The same call with the same payload then goes through, which shows that a busy refresh leaves
  // nothing behind that would block the next.
  lock.value.Release();
  auto done = refreshUpdater(Context::background(), *test::AppInternals(a.app).ensureDownloader(),
                             pathsFromRoot(a.root.path()), p, Timeouts{});
  ASSERT_FALSE(done.err) << done.err.text();
  EXPECT_EQ(done.value, UpdaterRefresh::Replaced);
  EXPECT_EQ(test::readFile(installed), "updater, second edition");
}

}  // namespace
}  // namespace vessa
