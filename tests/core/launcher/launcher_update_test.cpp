/*
 * Drives the launcher's self-update against a signed channel that the test itself serves.
 * CheckMiniUpdate fetches and verifies a manifest and decides whether it is newer, ApplyMiniUpdate
 * checks a manifest again, downloads the file and starts the updater, and CheckAndUpdateLauncher
 * runs the whole flow. Results are read from the returned Error, from the status and log events a
 * recording shell collects, from files under the app's root and from the channel's access log. The
 * last attempt is kept in data/launcher_update.json, which decides whether the same file may be
 * tried again. Two tests run real launcher and updater processes instead of an in-process app.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include "base/clock.h"
#include "core/app/bridge.h"
#include "core/install/update_lock.h"
#include "core/launcher/launcher_update_record.h"
#include "core/trust/sha256.h"
#include "support/channel_fixture.h"
#include "support/process_runner.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each log event is a JSON text; those whose msg equals the given text exactly are returned whole,
// so that a caller can count them and also read their meta fields.
std::vector<json> logsNamed(const test::RecordingShell& shell, const std::string& msg) {
  std::vector<json> out;
  for (const auto& e : shell.eventsNamed("log")) {
    auto j = json::parse(e);
    if (j["msg"] == msg) out.push_back(j);
  }
  return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // The condition is asked once more after the limit, so one that came true during the last sleep
  // still counts. With a limit of zero this is the only time it is asked.
  return done();
}

bool waitFor(const std::string& path, std::chrono::milliseconds limit = 60s) {
  return waitUntil([&] { return fs::exists(path); }, limit);
}

// Counts matches that do not overlap, since each search resumes behind the previous match. The
// part must not be empty: the position would then never advance and the loop never end.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class LauncherUpdateTest : public ::testing::Test {
 protected:
  // The address and the hash agree with a file the channel really serves, so the payload is good
  // as it stands and a case spoils just the one field it is about. It carries no signature yet:
  // writeLauncherManifest or channel.sign has to take it from there.
  MiniPayload payload(const std::string& version, const std::string& minVersion = "") {
    MiniPayload p;
    p.Version = version;
    p.MinVersion = minVersion;
    p.LauncherURL = channel.serveFile("launcher/new.bin", "new launcher bytes");
    p.LauncherSHA256 = sha256Hex("new launcher bytes");
    return p;
  }
  // Needs at least one status event to have been sent, because it takes the last one without
  // looking whether there is any.
  json lastStatus(const test::ChannelApp& a) { return json::parse(a.shell.eventsNamed("status").back()); }
  // GoogleTest builds a new fixture for each test, so served files and the access log start afresh
  // with every test. Cases looped over within one test share them, which is why some counts below
  // are taken after the loop.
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
    // A forced update is reported through the error, not through a flag of its own. Needed is true
    // as well in that case, so callers have to look at both.
    EXPECT_EQ(is(r.Err, errUpdateRequired()), c.forced) << c.version << "/" << c.minVersion;
    if (c.forced) {
      EXPECT_EQ(r.Manifest.Payload.Version, c.version) << "a forced update still carries the manifest";
    }
    auto rec = logsNamed(a.shell, c.logged);
    // Asserted rather than expected, because the next lines read rec[0].
    ASSERT_EQ(rec.size(), 1u) << c.version << " " << c.logged;
    EXPECT_EQ(rec[0]["meta"]["current"], "1.0.0");
    // The target is logged as the manifest spells it: for v1.0.1 the v is kept, although the
    // comparison ignores it.
    EXPECT_EQ(rec[0]["meta"]["target"], c.version);
    EXPECT_EQ(logsNamed(a.shell, "Mini manifest verified").size(), 1u);
  }
  // Up to date through the whole flow: the ready record, and the bridge resolves null for the check.
  channel.writeLauncherManifest(payload("1.0.0"));
  // A new app, so that the last status belongs to this run alone. An Error that tests false means
  // success.
  test::ChannelApp a(channel);
  EXPECT_FALSE(a.app.CheckAndUpdateLauncher(channel.launcherManifestUrl()));
  EXPECT_EQ(lastStatus(a)["message"], "Launcher is up to date");
}

// Each platform's launcher reads the manifest published for it: a Linux launcher is never offered the
// Windows program, which keeps the path launchers without a platform of their own have always read.
TEST_F(LauncherUpdateTest, TheLauncherReadsTheManifestOfItsOwnPlatform) {
  test::TempDir files;
  // The braces below close the stream at once, so the bytes are in the file before it is
  // published.
  const std::string program = files.path() + "/launcher-program";
  { std::ofstream(program, std::ios::binary) << "a launcher build"; }
  // Both manifests name the same program and differ in version only, so the version that comes
  // back tells which manifest was read. Publishing Linux second also shows that it does not
  // overwrite the one for Windows.
  channel.publishLauncher("9.0.0", program, "", {"--platform", "windows"});
  channel.publishLauncher("1.0.1", program, "", {"--platform", "linux"});
  test::ChannelApp a(channel);
  MiniUpdateCheck r = a.app.CheckMiniUpdate(a.app.trust().channelBaseUrl + kLauncherManifestPath);
  ASSERT_FALSE(r.Err) << r.Err.text();
#ifdef _WIN32
  EXPECT_EQ(r.Manifest.Payload.Version, "9.0.0");
#else
  EXPECT_EQ(r.Manifest.Payload.Version, "1.0.1");
#endif
}

TEST_F(LauncherUpdateTest, RefusedChecksDoNotLeaveTheLauncherBusy) {
  channel.writeLauncherManifest(payload("1.0.1"));
  // The allowlist refuses this host before any connection is made, so nothing has to listen at the
  // address.
  std::string otherHost = "https://localhost:1/channels/stable/launcher/latest.json";
  struct Case {
    std::string url;
    std::function<void()> prepare;
    std::string error;
    const char* logged;
  };
  // An empty url stands for the channel's own manifest, filled in where the check is called. The
  // two host cases leave the good manifest published, so the host alone can be the reason for
  // their refusal; the two signature cases publish a bad one first.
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
    // The app's root holds no game, which is why the state it falls back to carries this message.
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "READY") << "not left in CHECKING_MINI_UPDATE";
    EXPECT_EQ(last["message"], "Game not installed or incomplete");
  }
  int fetches = 0;
  // Adds one for each line that starts with the prefix: rfind with position 0 can match at the
  // very start only. The log covers all four cases, hence a single count after the loop.
  for (const auto& line : channel.accessLog()) fetches += line.rfind("GET /channels/stable/launcher/", 0) == 0;
  EXPECT_EQ(fetches, 2) << "refused hosts are never asked; only the two signature cases fetched";
}

// The manifest is newer and also required, which for a launcher in its own root folder would force
// the update. Here the paths come from userPaths, with separate share and cache folders, and that
// alone makes the app leave updates alone.
TEST_F(LauncherUpdateTest, ASystemInstallLeavesItsUpdatesToThePackageManager) {
  channel.writeLauncherManifest(payload("9.0.0", "9.0.0"));
  // The home folder and the shell are declared before the app and so are destroyed after it. The
  // app needs that, as it is given a lambda that refers to the folder and a pointer to the shell.
  test::TempDir home;
  test::RecordingShell shell;
  App app([&]() -> Result<Paths> { return {userPaths(home / "share", home / "cache"), {}}; });
  app.useTrust(channel.trust());
  app.attachShell(&shell);
  EXPECT_FALSE(app.CheckAndUpdateLauncher(channel.launcherManifestUrl())) << "even a required update";
  EXPECT_EQ(logsNamed(shell, "Launcher updates come from the package manager").size(), 1u);
  EXPECT_TRUE(channel.accessLog().empty()) << "the channel is not asked";
  EXPECT_FALSE(fs::exists(home / "share/vessa-launcher/staging/launcher")) << "nothing downloaded";
}

TEST_F(LauncherUpdateTest, AnUnreachableServerIsGivenUpAtTheFetchDeadline) {
  // The check's own deadline (25 s in the launcher, shortened here; every other limit is longer) ends it.
  test::SilentServer silent;
  std::string url = silent.url("/channels/stable/launcher/latest.json");
  test::ChannelApp a(channel);
  Timeouts t;
  // Only this limit is shortened; the others keep their defaults, so the 1.5 s measured below can
  // come from no other limit.
  t.LauncherManifestFetch = 1500ms;
  a.app.useTimeouts(t);
  auto start = std::chrono::steady_clock::now();
  MiniUpdateCheck r = a.app.CheckMiniUpdate(url);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Err.text(), "failed to fetch mini manifest (" + url + "): context deadline exceeded");
  // A lower bound is enough: a refused or broken connection would have ended sooner, and the error
  // text already names the deadline.
  EXPECT_GE(took, t.LauncherManifestFetch);
  EXPECT_EQ(logsNamed(a.shell, "Mini manifest download failed").size(), 1u);
}

TEST_F(LauncherUpdateTest, ApplyRefusals) {
  // A game update holds the lock: nothing is downloaded.
  {
    test::ChannelApp a(channel);
    ASSERT_FALSE(a.app.ensurePaths());
    // The test takes the lock in the cache folder of this app's own root, where the app looks for
    // it, and keeps it in a variable until the call has returned.
    auto lock = AcquireUpdateLock(a.root / "cache");
    MiniManifest m = channel.sign(payload("1.0.1"));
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
  // The cases follow the order of the work, each passing the steps before its own. The empty file
  // carries the correct hash of no bytes, so it passes the hash check and is refused for its size.
  // The last case supplies an updater, and then fails because the running program is the test
  // binary, which lies outside the root.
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
    MiniPayload p = payload("1.0.1");
    // The payload is changed before it is signed, so the signature holds and the failure comes
    // from the step the case is named for.
    c.prepare(p, a.root.path());
    Error err = a.app.ApplyMiniUpdate(channel.sign(p));
    // Compares the start only, since the rest of some messages holds hashes or paths that differ
    // from run to run.
    EXPECT_EQ(err.text().rfind(c.errorStart, 0), 0u) << c.name << ": " << err.text();
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "ERROR") << c.name;
    EXPECT_EQ(last["message"], "Launcher update failed");
    EXPECT_FALSE(fs::exists(a.root / "cache/update.lock")) << "released";
    EXPECT_TRUE(logsNamed(a.shell, "Starting updater").empty()) << c.name;
  }
}

// The bound operation checks what it is handed as the check does, and that it is newer: the file it names is
// never requested, nothing is staged and no attempt is recorded.
TEST_F(LauncherUpdateTest, AHandedManifestIsCheckedAsAFetchedOne) {
  const std::string evil = "anyone's code";
  MiniPayload downgrade;
  downgrade.Version = "0.0.1";
  downgrade.LauncherURL = channel.serveFile("evil", evil);
  downgrade.LauncherSHA256 = sha256Hex(evil);
  // The same unwanted file under a version that passes the newer-than check, so a refusal has to
  // come from somewhere else.
  MiniPayload newer = downgrade;
  newer.Version = "1.0.1";
  // Signed first and altered afterwards: the signature is genuine but belongs to another payload.
  MiniManifest tampered = channel.sign(payload("1.0.1"));
  tampered.Payload.LauncherURL = downgrade.LauncherURL;
  tampered.Payload.LauncherSHA256 = downgrade.LauncherSHA256;
  MiniPayload elsewhere = newer;
  // The name localhost leads to the same server, so a request would be answered and would show in
  // the access log. Only the comparison of hosts can stop it.
  elsewhere.LauncherURL = std::regex_replace(newer.LauncherURL, std::regex("127\\.0\\.0\\.1"), "localhost");
  MiniPayload updaterElsewhere = newer;
  // The launcher's own address stays on the allowed host, which shows that the updater's address
  // is checked separately.
  updaterElsewhere.UpdaterURL = elsewhere.LauncherURL;
  updaterElsewhere.UpdaterSHA256 = newer.LauncherSHA256;
  struct Case {
    const char* name;
    MiniManifest manifest;
    std::string error;
    const char* logged;
    bool withKey = true;
  };
  // A case with four values keeps withKey at true. The same-version case also names 1.0.0 as the
  // minimum: being required does not help a version that is not newer.
  const Case cases[] = {
      {"the issue's unsigned downgrade",
       {downgrade, ""},
       "manifest signature invalid: missing signature",
       "Mini manifest signature invalid"},
      {"unsigned, newer",
       {newer, ""},
       "manifest signature invalid: missing signature",
       "Mini manifest signature invalid"},
      {"signed, then pointed elsewhere", tampered, "manifest signature invalid: invalid manifest signature",
       "Mini manifest signature invalid"},
      {"signed downgrade", channel.sign(downgrade), "launcher version 0.0.1 is not newer than the running 1.0.0",
       "Launcher downgrade refused"},
      {"signed, same version", channel.sign(payload("1.0.0", "1.0.0")),
       "launcher version 1.0.0 is not newer than the running 1.0.0", "Launcher downgrade refused"},
      {"launcher on another host", channel.sign(elsewhere), "manifest host not allowed: " + elsewhere.LauncherURL,
       "Mini manifest blocked by allowlist"},
      {"updater on another host", channel.sign(updaterElsewhere), "manifest host not allowed: " + elsewhere.LauncherURL,
       "Mini manifest blocked by allowlist"},
      {"no key built in", channel.sign(newer), "manifest public key not configured", "Mini manifest key missing",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChannelApp a(channel);
    // With an updater in place, a missing one cannot be what stops the call, so each error comes
    // from the manifest checks.
    test::writeFile(a.root / "updater.exe", "x");
    if (!c.withKey) {
      TrustSettings t = channel.trust();
      // Only the launcher manifest key is emptied. The manifest is properly signed and newer, so
      // this shows that a check that cannot be made refuses the update instead of being skipped.
      t.launcherManifestKey.clear();
      a.app.useTrust(t);
    }
    Error err = a.app.ApplyMiniUpdate(c.manifest);
    EXPECT_EQ(err.text(), c.error);
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "ERROR");
    EXPECT_EQ(last["message"], "Launcher update failed");
    EXPECT_EQ(last["detail"], c.error);
    EXPECT_EQ(logsNamed(a.shell, c.logged).size(), 1u);
    EXPECT_TRUE(logsNamed(a.shell, "Downloading launcher binary").empty());
    EXPECT_FALSE(fs::exists(a.root / "staging/launcher/launcher_new.exe"));
    EXPECT_FALSE(fs::exists(a.root / "data/launcher_update.json"));
  }
  // Looked at once after all cases, as they share the channel: none of them may have asked for the
  // file, whichever check refused it.
  for (const auto& line : channel.accessLog()) EXPECT_EQ(line.find("GET /evil"), std::string::npos) << line;

  // The issue's call as the page would make it, through the bridge's own argument decoding.
  test::ChannelApp a(channel);
  const std::string arg = R"({"payload":{"version":"0.0.1","launcherUrl":")" + downgrade.LauncherURL +
                          R"(","launcherSha256":")" + downgrade.LauncherSHA256 + R"("},"signature":""})";
  // Preparing only decodes the arguments and yields a callable; the operation runs when that is
  // called. Decoding therefore succeeds for the unsigned manifest, and the refusal arrives in the
  // reply.
  auto prepared = Bridge::instance().prepare(a.app, "ApplyMiniUpdate", {Json::parse(arg)});
  ASSERT_FALSE(prepared.err) << prepared.err.text();
  BridgeReply reply = prepared.value();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "manifest signature invalid: missing signature");
  EXPECT_FALSE(fs::exists(a.root / "staging/launcher/launcher_new.exe"));

  // A signed newer launcher goes ahead: downloaded, and stopped only by the missing updater.
  Error err = a.app.ApplyMiniUpdate(channel.sign(payload("1.0.1")));
  EXPECT_EQ(err.text().rfind("updater.exe missing: ", 0), 0u) << err.text();
  EXPECT_EQ(test::readFile(a.root / "staging/launcher/launcher_new.exe"), "new launcher bytes");
}

// A root folder holding the launcher (the probe), an updater, and nothing else yet.
struct InstalledLauncher {
  test::TempDir root;
  std::string launcher() const { return root / "vessa-launcher"; }
  // The given program is copied in as updater.exe, which lets one test use a program that records
  // its start and another the real updater.
  explicit InstalledLauncher(const std::string& updater) {
    test::copyExecutable(VESSA_LAUNCHER_PROBE, launcher());
    test::copyExecutable(updater, root / "updater.exe");
  }
  // The launcher is a process of its own and shares nothing with the test, so the manifest
  // address, the public key and the CA file of the channel are passed as arguments.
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
  // The updater is started as a separate process and may still be on its way up when the launcher
  // has already exited, so its file is waited for.
  ASSERT_TRUE(waitFor(inst.root / "started.txt"));
  std::string started = test::readFile(inst.root / "started.txt");
  EXPECT_NE(started.find("cwd=" + inst.root.path() + "\n"), std::string::npos) << started;
  // Six, because argc counts the program itself besides the five arguments.
  EXPECT_NE(started.find("argc=6\n"), std::string::npos) << started;
  EXPECT_NE(started.find("arg1=--from\narg2=" + (inst.root / "staging/launcher/launcher_new.exe") +
                         "\narg3=--to\narg4=" + inst.launcher() + "\narg5=--restart\n"),
            std::string::npos)
      << started;
  EXPECT_EQ(test::readFile(inst.root / "staging/launcher/launcher_new.exe"), test::readFile(VESSA_GAME_PROBE));
  // What the restarted launcher needs to tell whether the file did what it was published for.
  auto rec = loadLauncherUpdateRecord(inst.root / "data");
  ASSERT_TRUE(rec.value) << rec.err.text();
  EXPECT_EQ(rec.value->State, attempt::kHandedOver);
  EXPECT_EQ(rec.value->Version, "1.0.1");
  EXPECT_EQ(rec.value->FromVersion, "1.0.0");
  EXPECT_EQ(rec.value->LauncherSHA256, sha256Hex(test::readFile(VESSA_GAME_PROBE)));
}

TEST_F(LauncherUpdateTest, AMislabelledReleaseIsInstalledOnceNotForever) {
  // The published file is this very launcher, which reports 1.0.0 while the manifest calls it 1.0.1: the
  // real updater swaps it in and restarts it, and the restarted launcher's own boot check must not hand it
  // over again.
  channel.publishLauncher("1.0.1", VESSA_LAUNCHER_PROBE);
  InstalledLauncher inst(VESSA_UPDATER);
  // Returns when the first launcher quits. The swap and the restart happen after that in other
  // processes, so what follows has to wait for them.
  auto r = inst.run(channel);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok quit\n");
  ASSERT_TRUE(waitFor(inst.root / "launcher_runs.txt", 60s)) << "the updater restarted the launcher";
  ASSERT_TRUE(waitUntil([&] {
    auto rec = loadLauncherUpdateRecord(inst.root / "data");
    // Both conditions are needed: the record shows that the new launcher came up, and the missing
    // .old file that the updater has cleaned up behind it. The logs are read only after that, so
    // that they hold the closing entries.
    return rec.value && rec.value->State == attempt::kStarted && !fs::exists(inst.launcher() + ".old");
  })) << "the updater saw the new launcher come up";

  std::string updaterLog = test::readFile(inst.root / "data/logs/updater.log");
  EXPECT_EQ(countOf(updaterLog, "\"Launcher replaced\""), 1u) << updaterLog;
  EXPECT_EQ(countOf(updaterLog, "\"New launcher came up\""), 1u) << updaterLog;
  std::string launcherLog = test::readFile(inst.root / "data/logs/launcher.log");
  // One quit over two starts: the restarted launcher saw the same manifest and did not hand over
  // again.
  EXPECT_EQ(countOf(launcherLog, "\"Quitting launcher for self-update\""), 1u);
  EXPECT_EQ(countOf(launcherLog, "\"Launcher update did not take effect\""), 1u) << launcherLog;
  EXPECT_NE(launcherLog.find("launcher 1.0.1 was installed but reports version 1.0.0"), std::string::npos);
  int manifests = 0, files = 0;
  for (const auto& line : channel.accessLog()) {
    // Sorts each GET by its address into manifest or file; other requests, such as HEAD, are not
    // counted.
    if (line.rfind("GET ", 0) == 0) ++(line.find("latest.json") != std::string::npos ? manifests : files);
  }
  EXPECT_EQ(manifests, 2) << "one check at each start";
  EXPECT_EQ(files, 1) << "the launcher file is downloaded once";
}

// The record of the last attempt decides whether the same file is tried again.
TEST_F(LauncherUpdateTest, AnEarlierAttemptHoldsTheSameFileBack) {
  const std::string sha = sha256Hex("new launcher bytes");
  const std::int64_t now = unixMillisNow();
  // With the case that failed an hour ago this brackets the waiting time: after one hour the file
  // is still held back, after 25 hours it is tried again.
  const std::int64_t dayAndHourAgo = now - 25LL * 3600 * 1000;
  std::string upperSha = sha;
  // The cast keeps toupper within its defined range, which does not include negative char values.
  for (char& ch : upperSha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    // Filled by position below: version, hash, version replaced, state, failure text, version
    // reported after the restart, and time in milliseconds.
    LauncherUpdateRecord last;
    std::string minVersion;
    std::string errorStart;  // empty: the update goes ahead (and stops at the missing updater)
    const char* state;
  };
  const Case cases[] = {
      {"installed, still reports the old version",
       {"1.0.1", sha, "1.0.0", attempt::kStarted, "", "1.0.0", now},
       "",
       "launcher update did not take effect: launcher 1.0.1 was installed but reports version 1.0.0",
       "ERROR"},
      {"swapped in, not yet confirmed",
       {"1.0.1", sha, "1.0.0", attempt::kReplaced, "", "", now},
       "",
       "launcher update did not take effect: ",
       "ERROR"},
      {"hash written in capitals",
       {"1.0.1", upperSha, "1.0.0", attempt::kStarted, "", "", now},
       "",
       "launcher update did not take effect: ",
       "ERROR"},
      {"required and mislabelled",
       {"1.0.1", sha, "1.0.0", attempt::kStarted, "", "1.0.0", now},
       "1.0.1",
       "required launcher update cannot be satisfied: launcher 1.0.1 was installed",
       "ERROR"},
      {"failed an hour ago",
       {"1.0.1", sha, "1.0.0", attempt::kFailed, "the new launcher exited with code 1 before it came up", "",
        now - 3600 * 1000},
       "",
       "launcher update held back: the last attempt to install launcher 1.0.1 failed (the new launcher exited with "
       "code 1 before it came up)",
       "READY"},
      {"updater never reported back",
       {"1.0.1", sha, "1.0.0", attempt::kHandedOver, "", "", now},
       "",
       "launcher update held back: ",
       "READY"},
      {"required, failed recently",
       {"1.0.1", sha, "1.0.0", attempt::kFailed, "disk full", "", now},
       "1.0.1",
       "required launcher update cannot be satisfied: the last attempt",
       "ERROR"},
      {"failed over a day ago", {"1.0.1", sha, "1.0.0", attempt::kFailed, "x", "", dayAndHourAgo}, "", "", "ERROR"},
      {"another file since", {"1.0.1", sha256Hex("older"), "1.0.0", attempt::kStarted, "", "", now}, "", "", "ERROR"},
      {"the file did take effect once", {"1.0.0", sha, "0.9.0", attempt::kStarted, "", "1.0.0", now}, "", "", "ERROR"},
      // The record's time is read from a file: one too far off to subtract, or in the future, tells nothing
      // of when the attempt failed and must not hold the file back for good.
      {"failed at the earliest time there is",
       {"1.0.1", sha, "1.0.0", attempt::kFailed, "x", "", std::numeric_limits<std::int64_t>::min()},
       "",
       "",
       "ERROR"},
      {"failed at the latest time there is",
       {"1.0.1", sha, "1.0.0", attempt::kFailed, "x", "", std::numeric_limits<std::int64_t>::max()},
       "",
       "",
       "ERROR"},
      {"failed a year from now",
       {"1.0.1", sha, "1.0.0", attempt::kFailed, "x", "", now + 365LL * 24 * 3600 * 1000},
       "",
       "",
       "ERROR"},
  };
  // Each case has an app with a root of its own, so neither the record nor a staged file carries
  // over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChannelApp a(channel);
    ASSERT_FALSE(a.app.ensurePaths());
    // Written before the call, which reads the record from this file. Encoding it with the
    // launcher's own function keeps the format in step.
    test::writeFile(a.root / "data/launcher_update.json", encodeLauncherUpdateRecord(c.last));
    Error err = a.app.ApplyMiniUpdate(channel.sign(payload("1.0.1", c.minVersion)));
    // An empty errorStart marks the cases that get past the record. They download the file and
    // then end at the missing updater, which is why their state is ERROR too.
    const bool goesAhead = c.errorStart.empty();
    EXPECT_EQ(err.text().rfind(goesAhead ? "updater.exe missing: " : c.errorStart, 0), 0u) << err.text();
    // A required version alone is not enough: the error is of this kind only when the update was
    // also held back.
    EXPECT_EQ(is(err, errUpdateRequired()), !goesAhead && !c.minVersion.empty());
    EXPECT_EQ(fs::exists(a.root / "staging/launcher/launcher_new.exe"), goesAhead) << "downloaded only when tried";
    EXPECT_EQ(lastStatus(a)["state"], c.state);
    // Converted to std::string to compare the text; two const char pointers would compare
    // addresses.
    if (!goesAhead && std::string(c.state) == "ERROR") {
      EXPECT_EQ(lastStatus(a)["detail"], err.text());
    }
  }
}

}  // namespace
}  // namespace vessa
