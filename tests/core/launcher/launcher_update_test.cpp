#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "core/install/update_lock.h"
#include "core/trust/sha256.h"
#include "support/channel_fixture.h"
#include "support/process_runner.h"
#include "support/silent_server.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::vector<json> logsNamed(const test::RecordingShell& shell, const std::string& msg) {
  std::vector<json> out;
  for (const auto& e : shell.eventsNamed("log")) {
    auto j = json::parse(e);
    if (j["msg"] == msg) out.push_back(j);
  }
  return out;
}

bool waitFor(const std::string& path, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class LauncherUpdateTest : public ::testing::Test {
 protected:
  MiniPayload payload(const std::string& version, const std::string& minVersion = "") {
    MiniPayload p;
    p.Version = version;
    p.MinVersion = minVersion;
    p.LauncherURL = channel.serveFile("launcher/new.bin", "new launcher bytes");
    p.LauncherSHA256 = sha256Hex("new launcher bytes");
    return p;
  }
  json lastStatus(const test::ChannelApp& a) { return json::parse(a.shell.eventsNamed("status").back()); }
  test::Channel channel;
};

TEST_F(LauncherUpdateTest, UpdateDecisionTable) {
  struct Case {
    std::string version, minVersion;
    bool needed;
    bool forced;
    const char* logged;
  };
  const Case cases[] = {
      {"1.0.1", "", true, false, "Update available"},      {"1.0.0", "", false, false, "No update needed"},
      {"0.9.9", "", false, false, "No update needed"},     {"1.0.1", "1.0.1", true, true, "Forced update required"},
      {"1.0.1", "1.0.0", true, false, "Update available"}, {"1.0.0", "   ", false, false, "No update needed"},
      {"v1.0.1", "", true, false, "Update available"},     {"1.0.1-beta", "", true, false, "Update available"},
      {"1.0", "", false, false, "No update needed"},
  };
  for (const auto& c : cases) {
    channel.writeLauncherManifest(payload(c.version, c.minVersion));
    test::ChannelApp a(channel);
    MiniUpdateCheck r = a.app.CheckMiniUpdate(channel.launcherManifestUrl());
    EXPECT_EQ(r.Needed, c.needed) << c.version << "/" << c.minVersion;
    EXPECT_EQ(is(r.Err, errUpdateRequired()), c.forced) << c.version << "/" << c.minVersion;
    if (c.forced) {
      EXPECT_EQ(r.Manifest.Payload.Version, c.version) << "a forced update still carries the manifest";
    }
    auto rec = logsNamed(a.shell, c.logged);
    ASSERT_EQ(rec.size(), 1u) << c.version << " " << c.logged;
    EXPECT_EQ(rec[0]["meta"]["current"], "1.0.0");
    EXPECT_EQ(rec[0]["meta"]["target"], c.version);
    EXPECT_EQ(logsNamed(a.shell, "Mini manifest verified").size(), 1u);
  }
  // Up to date through the whole flow: the ready record, and the bridge resolves null for the check.
  channel.writeLauncherManifest(payload("1.0.0"));
  test::ChannelApp a(channel);
  EXPECT_FALSE(a.app.CheckAndUpdateLauncher(channel.launcherManifestUrl()));
  EXPECT_EQ(lastStatus(a)["message"], "Launcher is up to date");
}

TEST_F(LauncherUpdateTest, RefusedChecksDoNotLeaveTheLauncherBusy) {
  channel.writeLauncherManifest(payload("1.0.1"));
  std::string otherHost = "https://localhost:1/channels/stable/launcher/latest.json";
  struct Case {
    std::string url;
    std::function<void()> prepare;
    std::string error;
    const char* logged;
  };
  const Case cases[] = {
      {otherHost, [] {}, "manifest host not allowed: " + otherHost, "Mini manifest blocked by allowlist"},
      {"no-scheme/latest.json", [] {}, "manifest host not allowed: no-scheme/latest.json",
       "Mini manifest blocked by allowlist"},
      {"", [&] { channel.writeLauncherManifest(payload("1.0.1"), std::string(88, 'A')); },
       "manifest signature invalid: invalid manifest signature", "Mini manifest signature invalid"},
      {"", [&] { channel.writeLauncherManifest(payload("1.0.1"), ""); },
       "manifest signature invalid: missing signature", "Mini manifest signature invalid"},
  };
  for (const auto& c : cases) {
    c.prepare();
    test::ChannelApp a(channel);
    Error err = a.app.CheckAndUpdateLauncher(c.url.empty() ? channel.launcherManifestUrl() : c.url);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(logsNamed(a.shell, c.logged).size(), 1u) << c.logged;
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "READY") << "not left in CHECKING_MINI_UPDATE";
    EXPECT_EQ(last["message"], "Game not installed or incomplete");
  }
  int fetches = 0;
  for (const auto& line : channel.accessLog()) fetches += line.rfind("GET /channels/stable/launcher/", 0) == 0;
  EXPECT_EQ(fetches, 2) << "refused hosts are never asked; only the two signature cases fetched";
}

TEST_F(LauncherUpdateTest, AnUnreachableServerIsGivenUpAfterTwentyFiveSeconds) {
  test::SilentServer silent;
  std::string url = silent.url("/channels/stable/launcher/latest.json");
  test::ChannelApp a(channel);
  auto start = std::chrono::steady_clock::now();
  MiniUpdateCheck r = a.app.CheckMiniUpdate(url);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Err.text(), "failed to fetch mini manifest (" + url + "): context deadline exceeded");
  EXPECT_LT(took, 30s);
  EXPECT_EQ(logsNamed(a.shell, "Mini manifest download failed").size(), 1u);
}

TEST_F(LauncherUpdateTest, ApplyRefusals) {
  // A game update holds the lock: nothing is downloaded.
  {
    test::ChannelApp a(channel);
    ASSERT_FALSE(a.app.ensurePaths());
    auto lock = AcquireUpdateLock(a.root / "cache");
    MiniManifest m;
    m.Payload = payload("1.0.1");
    Error err = a.app.ApplyMiniUpdate(m);
    EXPECT_TRUE(is(err, errUpdateInProgress()));
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "READY");
    EXPECT_EQ(last["message"], "Update already running");
    EXPECT_EQ(last["detail"], "Another update is already in progress. Please wait.");
  }
  struct Case {
    const char* name;
    std::function<void(MiniPayload&, const std::string& root)> prepare;
    std::string errorStart;
  };
  const Case cases[] = {
      {"hash mismatch", [](MiniPayload& p, const std::string&) { p.LauncherSHA256 = sha256Hex("other"); },
       "sha256 mismatch: expected "},
      {"no hash", [](MiniPayload& p, const std::string&) { p.LauncherSHA256 = "  "; },
       "launcher manifest has no launcherSha256"},
      {"empty file",
       [&](MiniPayload& p, const std::string&) {
         p.LauncherURL = channel.serveFile("launcher/empty.bin", "");
         p.LauncherSHA256 = sha256Hex("");
       },
       "downloaded launcher is missing or empty: "},
      {"updater missing", [](MiniPayload&, const std::string&) {}, "updater.exe missing: no such file or directory"},
      {"launcher outside the root",
       [](MiniPayload&, const std::string& root) { test::writeFile(root + "/updater.exe", "x"); },
       "launcher is not running from install folder: "},
  };
  for (const auto& c : cases) {
    test::ChannelApp a(channel);
    ASSERT_FALSE(a.app.ensurePaths());
    MiniManifest m;
    m.Payload = payload("1.0.1");
    c.prepare(m.Payload, a.root.path());
    Error err = a.app.ApplyMiniUpdate(m);
    EXPECT_EQ(err.text().rfind(c.errorStart, 0), 0u) << c.name << ": " << err.text();
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "ERROR") << c.name;
    EXPECT_EQ(last["message"], "Launcher update failed");
    EXPECT_FALSE(fs::exists(a.root / "cache/update.lock")) << "released";
    EXPECT_TRUE(logsNamed(a.shell, "Starting updater").empty()) << c.name;
  }
}

// A root folder holding the launcher (the probe), an updater, and nothing else yet.
struct InstalledLauncher {
  test::TempDir root;
  std::string launcher() const { return root / "vessa-launcher"; }
  explicit InstalledLauncher(const std::string& updater) {
    test::copyExecutable(VESSA_LAUNCHER_PROBE, launcher());
    test::copyExecutable(updater, root / "updater.exe");
  }
  test::ProcessResult run(const test::Channel& ch) const {
    return test::runProcess({launcher(), ch.launcherManifestUrl(), ch.publicKey(), ch.caFile()}, root.path());
  }
};

TEST_F(LauncherUpdateTest, HandsOverToTheUpdaterWithExactlyFiveArguments) {
  channel.publishLauncher("1.0.1", VESSA_GAME_PROBE);
  // The updater here is a program that records how it was started.
  InstalledLauncher inst(VESSA_GAME_PROBE);
  auto r = inst.run(channel);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok quit\n") << "the launcher asks to quit";
  ASSERT_TRUE(waitFor(inst.root / "started.txt"));
  std::string started = test::readFile(inst.root / "started.txt");
  EXPECT_NE(started.find("cwd=" + inst.root.path() + "\n"), std::string::npos) << started;
  EXPECT_NE(started.find("argc=6\n"), std::string::npos) << started;
  EXPECT_NE(started.find("arg1=--from\narg2=" + (inst.root / "staging/launcher/launcher_new.exe") +
                         "\narg3=--to\narg4=" + inst.launcher() + "\narg5=--restart\n"),
            std::string::npos)
      << started;
  EXPECT_EQ(test::readFile(inst.root / "staging/launcher/launcher_new.exe"), test::readFile(VESSA_GAME_PROBE));
}

TEST_F(LauncherUpdateTest, FullSelfUpdateWithTheRealUpdater) {
  // The "new launcher" records that it was started, so the restart can be seen.
  channel.publishLauncher("1.0.1", VESSA_GAME_PROBE);
  InstalledLauncher inst(VESSA_UPDATER);
  auto r = inst.run(channel);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(waitFor(inst.root / "started.txt")) << "the updater restarted the launcher";
  EXPECT_EQ(test::readFile(inst.launcher()), test::readFile(VESSA_GAME_PROBE)) << "the file was replaced";
  EXPECT_NE(test::readFile(inst.root / "started.txt").find("argc=1\n"), std::string::npos);
  std::string log = test::readFile(inst.root / "data/logs/updater.log");
  EXPECT_NE(log.find("\"Launcher restarted\""), std::string::npos) << log;
  std::string launcherLog = test::readFile(inst.root / "data/logs/launcher.log");
  EXPECT_NE(launcherLog.find("\"Quitting launcher for self-update\""), std::string::npos);
}

}  // namespace
}  // namespace vessa
