// What the player controls and sees of an install: pause and resume, the download speed limit, the check for
// disk space, the clean-up after an update, and progress over the whole run. Against a real channel (nginx
// over HTTPS on loopback) with real ZIP packs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "core/app/bridge.h"
#include "core/install/disk_space.h"
#include "core/install/game_installer.h"
#include "core/net/downloader.h"
#include "core/trust/sha256.h"
#include "support/app_internals.h"
#include "support/channel_fixture.h"
#include "support/fault_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 120s;  // only ends a broken run

using test::randomBytes;

// The files a healthy game needs, in the pack for the game folder itself.
void writeCore(const test::Channel& ch, const std::string& tag = "v1") {
  test::writeFile(ch.src("core/main.exe"), tag + " exe");
  test::writeFile(ch.src("core/Cindral.vld"), tag + " data");
  test::writeFile(ch.src("core/Main.dll"), tag + " library");
}

// A recording shell that also hands each status record to the test the moment it is stored, on the thread
// that stored it, so that a test can act at an exact step of a run.
class WatchingShell : public test::RecordingShell {
 public:
  void emitEvent(std::string_view name, const std::string& text) override {
    RecordingShell::emitEvent(name, text);
    if (name != "status") return;
    std::function<void(const json&)> fn;
    {
      std::lock_guard lock(mu_);
      fn = onStatus_;
    }
    if (fn) fn(json::parse(text));
  }
  void watch(std::function<void(const json&)> fn) {
    std::lock_guard lock(mu_);
    onStatus_ = std::move(fn);
  }
  std::vector<json> records() const {
    std::vector<json> out;
    for (const auto& e : eventsNamed("status")) out.push_back(json::parse(e));
    return out;
  }

 private:
  std::mutex mu_;
  std::function<void(const json&)> onStatus_;
};

// An application rooted in `rootDir` (a folder of its own when empty) that trusts `channel`.
struct ControlApp {
  explicit ControlApp(const test::Channel& channel, std::string rootDir = {}, const std::string& caBundle = {},
                      Timeouts timeouts = {})
      : root(rootDir.empty() ? own.path() : std::move(rootDir)), app([this]() -> Result<Paths> {
          return {pathsFromRoot(root), {}};
        }) {
    app.useTrust(channel.trust());
    app.useTimeouts(timeouts);
    HttpClientSettings settings = defaultHttpClientSettings(timeouts);
    settings.ExtraCaBundle = caBundle.empty() ? channel.caFile() : caBundle;
    app.useDownloader(std::make_shared<Downloader>(settings, timeouts));
    app.attachShell(&shell);
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }
  json last() const { return shell.records().back(); }
  json records() const {
    auto text = test::readFile(at("data/packs_applied.json"));
    return json::parse(text);
  }

  test::TempDir own;
  std::string root;
  WatchingShell shell;
  App app;
};

const GamePackItem& packNamed(const GamePacksManifest& m, const std::string& name) {
  for (const auto& p : m.Payload.Packs) {
    if (p.Name == name) return p;
  }
  throw std::runtime_error("no pack " + name);
}

bool emptyOrAbsent(const std::string& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

// Every file below `src` is in `dest` with the same bytes.
void expectSameTree(const std::string& src, const std::string& dest) {
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), src).string();
    ASSERT_TRUE(fs::exists(dest + "/" + rel)) << rel;
    EXPECT_EQ(test::readFile(dest + "/" + rel), test::readFile(e.path().string())) << rel;
    ++files;
  }
  EXPECT_GT(files, 0) << src;
}

// ---- pause and resume ----

class InstallControlTest : public ::testing::Test {
 protected:
  InstallControlTest() {
    writeCore(channel);
    // Random bytes do not compress, so the archive is as large as its content: a download that takes a while.
    test::writeFile(channel.src("big/data/one.bin"), randomBytes(6 << 20, 1));
    test::writeFile(channel.src("big/two.txt"), "second file of the big pack");
    channel.publish("1.0.0", {"core=core", "big=big:big"});
  }
  test::Channel channel;
};

TEST_F(InstallControlTest, APausedRunEndsAtItsNextSafePointAndResumesToAByteExactInstall) {
  const auto big = packNamed(channel.manifest(), "big");
  const std::string bigArchive = "cache/game_packs/" + big.SHA256 + ".zip";
  const std::int64_t coreSize = packNamed(channel.manifest(), "core").Size;
  struct Case {
    const char* name;
    const char* state;  // the step at which the player pauses
    bool repair;
    // Downloading: once this many bytes of the big pack are in, with the speed capped so that it takes a while.
    std::int64_t afterBytes;
  };
  const Case cases[] = {
      {"while the big pack downloads", "DOWNLOADING_GAME", false, 1 << 20},
      {"when the big pack starts to unpack (repair)", "EXTRACTING_GAME", true, 0},
      {"when the big pack starts to move into the game folder", "APPLYING_GAME", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlApp a(channel);
    if (c.repair) {
      ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
      // Without file indexes a repair unpacks whole packs again (with them it reads the files instead,
      // which the verify's own pause test covers).
      fs::remove_all(channel.served("channels/stable/game/file_indexes"));
    }
    const int downloadsBefore = channel.packDownloads();
    if (c.afterBytes > 0) {
      ASSERT_FALSE(a.app.SetDownloadSpeedLimit(1 << 20));
    }
    std::atomic<bool> paused{false};
    a.shell.watch([&](const json& r) {
      if (paused || r.value("state", "") != c.state || r.value("detail", "") != "big") return;
      // The run's bytes: the core pack's come first.
      if (c.afterBytes > 0 && r.value("bytesDone", std::int64_t{0}) - coreSize < c.afterBytes) return;
      a.app.CancelGameUpdate();
      paused = true;
    });
    Error err =
        c.repair ? a.app.RepairGamePacks(channel.manifestUrl()) : a.app.DownloadGamePacks(channel.manifestUrl());
    a.shell.watch({});
    ASSERT_TRUE(paused);
    EXPECT_TRUE(is(err, errUpdatePaused())) << err.text();
    auto last = a.last();
    EXPECT_EQ(last["state"], "READY");
    EXPECT_EQ(last["message"], "Update paused");
    EXPECT_EQ(last.value("paused", false), true);
    EXPECT_FALSE(fs::exists(a.at("cache/update.lock"))) << "the lock goes with the run";
    EXPECT_TRUE(a.records().contains("core"));
    if (!c.repair) {
      EXPECT_FALSE(a.records().contains("big")) << "records name only finished packs";
      EXPECT_TRUE(emptyOrAbsent(a.at("game/big")));
    }
    if (c.afterBytes > 0) {
      EXPECT_FALSE(fs::exists(a.at(bigArchive)));
      ASSERT_TRUE(fs::exists(a.at(bigArchive + ".part.part"))) << "the partial download is kept";
      EXPECT_GE(static_cast<std::int64_t>(fs::file_size(a.at(bigArchive + ".part.part"))), c.afterBytes);
      ASSERT_FALSE(a.app.SetDownloadSpeedLimit(0));
    }

    const std::size_t before = a.shell.records().size();
    ASSERT_FALSE(a.app.ResumeGameUpdate());
    auto after = a.shell.records();
    ASSERT_GT(after.size(), before);
    EXPECT_FALSE(after[before].contains("paused")) << "the flag goes as soon as the run goes on";
    EXPECT_EQ(after.back()["message"], "Game ready");
    EXPECT_FALSE(after.back().contains("paused"));
    expectSameTree(channel.src("core"), a.at("game"));
    expectSameTree(channel.src("big"), a.at("game/big"));
    EXPECT_EQ(a.records()["big"]["sha256"], big.SHA256);
    EXPECT_EQ(a.app.ResumeGameUpdate().text(), "no paused game update to resume") << "nothing left to resume";

    if (c.repair) {
      // The same operation went on: a repair fetches every pack again, trusting no cached archive.
      EXPECT_EQ(channel.packDownloads() - downloadsBefore, 4);
      bool repairing = false;
      for (std::size_t i = before; i < after.size(); ++i) {
        repairing = repairing || after[i]["message"] == "Repair mode (full reinstall)...";
      }
      EXPECT_TRUE(repairing);
    }
    if (c.afterBytes > 0) {
      // The resumed download asked only for the bytes it did not have.
      bool ranged = false;
      for (const auto& line : channel.accessLog()) {
        ranged = ranged || (line.find(big.SHA256.substr(0, 16)) != std::string::npos &&
                            line.find("\"bytes=") != std::string::npos && line.find(" 206") != std::string::npos);
      }
      EXPECT_TRUE(ranged);
    }
  }
}

TEST_F(InstallControlTest, PauseResumeAndSpeedLimitOnTheBridgeAndWithNothingRunning) {
  const Bridge& bridge = Bridge::instance();
  EXPECT_EQ(bridge.arity("CancelGameUpdate"), 0);
  EXPECT_EQ(bridge.arity("ResumeGameUpdate"), 0);
  EXPECT_EQ(bridge.arity("SetDownloadSpeedLimit"), 1);

  ControlApp a(channel);
  a.app.CancelGameUpdate();  // nothing runs: nothing happens
  EXPECT_EQ(a.app.ResumeGameUpdate().text(), "no paused game update to resume");
  EXPECT_TRUE(a.shell.records().empty());

  EXPECT_EQ(a.app.SetDownloadSpeedLimit(-1).text(), "download speed limit must not be negative");
  EXPECT_EQ(test::AppInternals(a.app).downloader()->speedLimit(), 0);
  ASSERT_FALSE(a.app.SetDownloadSpeedLimit(3 << 20));
  EXPECT_EQ(test::AppInternals(a.app).downloader()->speedLimit(), 3 << 20);
  EXPECT_EQ(a.last()["speedLimitBps"], 3 << 20) << "the page learns the limit at once";
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  for (const auto& r : a.shell.records()) EXPECT_EQ(r["speedLimitBps"], 3 << 20) << r.dump();
  ASSERT_FALSE(a.app.SetDownloadSpeedLimit(0));
  EXPECT_FALSE(a.last().contains("speedLimitBps"));
  EXPECT_EQ(test::AppInternals(a.app).downloader()->speedLimit(), 0);

  // A pause of the operation that applies a given manifest resumes that operation, with that manifest.
  ControlApp b(channel);
  b.shell.watch([&](const json& r) {
    if (r.value("state", "") == "EXTRACTING_GAME") b.app.CancelGameUpdate();
  });
  EXPECT_TRUE(is(b.app.ApplyGamePacksUpdate(channel.manifest(), false), errUpdatePaused()));
  b.shell.watch({});
  writeCore(channel, "v2");
  channel.publish("2.0.0", {"core=core", "big=big:big"});  // resuming must not fetch this one
  ASSERT_FALSE(b.app.ResumeGameUpdate());
  EXPECT_EQ(test::readFile(b.at("game/main.exe")), "v1 exe");
  EXPECT_EQ(b.last()["gameBuild"], "1.0.0");
}

TEST(PauseConsistency, APauseWhileFilesMoveLeavesEachFileOldOrNewAndRecordsOnlyFinishedPacks) {
  test::Channel channel;
  constexpr int kFiles = 2500;  // several batches of renames
  auto writeMany = [&](const std::string& version) {
    for (int i = 0; i < kFiles; ++i)
      test::writeFile(channel.src("many/f" + std::to_string(i)), version + std::to_string(i));
  };
  writeCore(channel);
  writeMany("v1:");
  channel.publish("1.0.0", {"core=core", "many=many:many"});
  ControlApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  writeMany("v2:");
  channel.publish("2.0.0", {"core=core", "many=many:many"});
  const std::string newSha = packNamed(channel.manifest(), "many").SHA256;

  // The player pauses as soon as the first new file is in the game folder.
  std::atomic<bool> watching{true};
  std::thread pauser;
  a.shell.watch([&](const json& r) {
    if (!watching || r.value("state", "") != "APPLYING_GAME" || r.value("detail", "") != "many") return;
    watching = false;
    pauser = std::thread([&] {
      test::waitFor([&] { return test::readFile(a.at("game/many/f0")) == "v2:0"; }, kPatience, 0ms);
      a.app.CancelGameUpdate();
    });
  });
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  if (pauser.joinable()) pauser.join();
  a.shell.watch({});
  ASSERT_TRUE(is(err, errUpdatePaused())) << err.text();

  int fresh = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::string got = test::readFile(a.at("game/many/f" + std::to_string(i)));
    bool isNew = got == "v2:" + std::to_string(i);
    ASSERT_TRUE(isNew || got == "v1:" + std::to_string(i)) << "torn file f" << i << ": " << got;
    fresh += isNew ? 1 : 0;
  }
  const bool recordedNew = a.records().contains("many") && a.records()["many"]["sha256"] == newSha;
  EXPECT_EQ(recordedNew, fresh == kFiles) << fresh << " of " << kFiles << " files new";
  if (fresh == kFiles) std::cout << "note: the pause came after the last batch; the mixed state was not seen\n";
  EXPECT_FALSE(fs::exists(a.at("cache/update.lock")));

  ASSERT_FALSE(a.app.ResumeGameUpdate());
  for (int i = 0; i < kFiles; i += 499)
    EXPECT_EQ(test::readFile(a.at("game/many/f" + std::to_string(i))), "v2:" + std::to_string(i));
  expectSameTree(channel.src("many"), a.at("game/many"));
  EXPECT_EQ(a.records()["many"]["sha256"], newSha);
}

// ---- progress ----

TEST(InstallProgress, DownloadProgressIsWeightedByBytesOverTheRunAndThePhasesShowTheirOwn) {
  test::Channel channel;
  writeCore(channel);
  test::writeFile(channel.src("big/big.bin"), randomBytes(4 << 20, 2));
  channel.publish("1.0.0", {"core=core", "big=big:big"});
  const auto m = channel.manifest();
  const std::int64_t coreSize = packNamed(m, "core").Size, bigSize = packNamed(m, "big").Size;
  const std::int64_t total = coreSize + bigSize;
  ASSERT_GT(bigSize, 100 * coreSize) << "two packs of very different sizes";

  ControlApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  double lastProgress = 0;
  std::int64_t lastDone = 0;
  std::map<std::string, std::vector<json>> phases;
  for (const auto& r : a.shell.records()) {
    const std::string state = r["state"];
    if (state == "DOWNLOADING_GAME") {
      double p = r.value("progress", 0.0);
      EXPECT_GE(p, lastProgress) << "never backwards: " << r.dump();
      EXPECT_EQ(r["bytesTotal"], total) << "the whole run's bytes: " << r.dump();
      EXPECT_GE(r.value("bytesDone", std::int64_t{0}), lastDone);
      EXPECT_NEAR(p, static_cast<double>(r.value("bytesDone", std::int64_t{0})) / static_cast<double>(total), 1e-9);
      lastProgress = p;
      lastDone = r.value("bytesDone", std::int64_t{0});
      if (r["detail"] == "big (2/2)") {
        EXPECT_NEAR(p, static_cast<double>(coreSize) / static_cast<double>(total), 1e-9)
            << "the small pack is a sliver of the run, not half of it";
      }
    } else if (state == "EXTRACTING_GAME" || state == "APPLYING_GAME") {
      phases[state + " " + r["detail"].get<std::string>()].push_back(r);
    }
  }
  EXPECT_DOUBLE_EQ(lastProgress, 1.0);
  EXPECT_EQ(lastDone, total);
  ASSERT_EQ(phases.size(), 4u);
  for (const auto& [phase, recs] : phases) {
    SCOPED_TRACE(phase);
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs.front()["progress"], -1) << "not known before the phase has counted its bytes";
    double last = 0;
    for (std::size_t i = 1; i < recs.size(); ++i) {
      double p = recs[i].value("progress", 0.0);
      EXPECT_GE(p, last);
      EXPECT_LE(p, 1.0);
      last = p;
    }
    EXPECT_EQ(recs.back()["progress"], 1);
    for (const auto& r : recs) {
      EXPECT_FALSE(r.contains("speedBps")) << "no stale download speed: " << r.dump();
      EXPECT_FALSE(r.contains("etaSec")) << r.dump();
    }
  }

  // A cached pack counts as done from the start: the run that must fetch only the small pack starts near
  // the end of the bar.
  fs::remove(a.at("data/packs_applied.json"));
  fs::remove(a.at("cache/game_packs/" + packNamed(m, "core").SHA256 + ".zip"));
  const std::size_t before = a.shell.records().size();
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  auto again = a.shell.records();
  bool sawStart = false;
  for (std::size_t i = before; i < again.size(); ++i) {
    if (again[i]["detail"] != "core (1/2)") continue;
    EXPECT_NEAR(again[i]["progress"].get<double>(), static_cast<double>(bigSize) / static_cast<double>(total), 1e-9);
    EXPECT_EQ(again[i]["bytesDone"], bigSize);
    sawStart = true;
  }
  EXPECT_TRUE(sawStart);
}

TEST(InstallProgress, ASilentServerShowsAsWaitingForTheServer) {
  test::Channel channel;
  writeCore(channel);
  channel.publish("1.0.0", {"core=core"});
  // The pack from a server that falls silent after 1000 bytes of the first request and serves the rest of a
  // ranged one: the player sees the wait, then the download goes on.
  test::TempDir tmp;
  test::writeZip(tmp / "core.zip", {{"main.exe", "v1 exe"},
                                    {"Cindral.vld", "v1 data"},
                                    {"Main.dll", "v1 library"},
                                    {"noise.bin", randomBytes(64 << 10, 4)}});
  const std::string zip = test::readFile(tmp / "core.zip");
  auto certs = test::makeTestCertificates(tmp / "certs");
  test::FaultServer faults(certs, zip);
  auto payload = channel.manifest().Payload;
  payload.Packs[0].URL = faults.url("/stall-once");
  payload.Packs[0].SHA256 = sha256Hex(zip);
  payload.Packs[0].Size = static_cast<std::int64_t>(zip.size());
  channel.writeManifest(payload);
  const std::string bundle = tmp / "bundle.pem";
  test::writeFile(bundle, test::readFile(channel.caFile()) + test::readFile(certs.CaPem));
  Timeouts t;
  t.StallNotice = 200ms;
  t.Idle = 1500ms;
  t.RetryBackoffUnit = 50ms;

  ControlApp a(channel, {}, bundle, t);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl())) << a.last().dump();
  int waiting = 0;
  for (const auto& r : a.shell.records()) {
    if (!r.value("waiting", false)) continue;
    ++waiting;
    EXPECT_EQ(r["state"], "DOWNLOADING_GAME");
    EXPECT_EQ(r["message"], "Waiting for the server\u2026");
    EXPECT_FALSE(r.contains("speedBps")) << r.dump();
    EXPECT_FALSE(r.contains("etaSec")) << r.dump();
    EXPECT_GE(r.value("retryInSec", 0), 0);
  }
  EXPECT_GT(waiting, 0);
  EXPECT_EQ(a.last()["message"], "Game ready");
  EXPECT_FALSE(a.last().contains("waiting"));
}

// ---- a pause across a restart, cancel, uninstall and the choice of game folder ----

// Runs a download of the big pack capped at 1 MiB/s and calls `act` once 1 MiB of it is in, on the thread
// that stored that record. Returns what the run returned.
Error downloadUntilAMegabyteIsIn(ControlApp& a, const test::Channel& channel, const std::function<void()>& act) {
  const std::int64_t coreSize = packNamed(channel.manifest(), "core").Size;
  EXPECT_FALSE(a.app.SetDownloadSpeedLimit(1 << 20));
  std::atomic<bool> done{false};
  a.shell.watch([&](const json& r) {
    if (done || r.value("state", "") != "DOWNLOADING_GAME" || r.value("detail", "") != "big") return;
    if (r.value("bytesDone", std::int64_t{0}) - coreSize < (1 << 20)) return;
    done = true;
    act();
  });
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  a.shell.watch({});
  EXPECT_TRUE(done);
  EXPECT_FALSE(a.app.SetDownloadSpeedLimit(0));
  return err;
}

// A verify paused while it reads the installed files is kept as a verify: a restarted launcher's Resume reads
// the files again, mends what is missing and closes with the verify's own record.
TEST_F(InstallControlTest, APausedVerifyResumesAsAVerifyAfterARestart) {
  ControlApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  fs::remove(a.at("game/main.exe"));
  a.shell.watch([&](const json& r) {
    if (r.value("state", "") == "VERIFYING_GAME") a.app.CancelGameUpdate();
  });
  Error err = a.app.VerifyGameFiles(channel.manifestUrl());
  a.shell.watch({});
  ASSERT_TRUE(is(err, errUpdatePaused())) << err.text();
  EXPECT_FALSE(fs::exists(a.at("game/main.exe")));

  ControlApp b(channel, a.root);
  test::AppInternals(b.app).bootSequence();
  b.app.waitForTasks();
  ASSERT_FALSE(b.app.ResumeGameUpdate());
  EXPECT_EQ(test::readFile(b.at("game/main.exe")), "v1 exe");
  EXPECT_EQ(b.last()["message"], "Game files verified: 1 damaged or missing file repaired") << b.last().dump();
  EXPECT_EQ(b.last()["detail"], "main.exe");
}

TEST_F(InstallControlTest, APauseIsKeptAcrossARestartWithTheBytesItKeptAndResumes) {
  ControlApp a(channel);
  Error err = downloadUntilAMegabyteIsIn(a, channel, [&] { a.app.CancelGameUpdate(); });
  ASSERT_TRUE(is(err, errUpdatePaused())) << err.text();
  const std::int64_t kept = a.last()["bytesDone"];
  EXPECT_GE(kept, 1 << 20) << a.last().dump();
  EXPECT_EQ(a.last()["bytesTotal"], a.last()["bytesTotal"].get<std::int64_t>());
  ASSERT_TRUE(fs::exists(a.at("data/update_paused.json")));

  // The launcher starts again on the same folders: still paused, with the same bytes, before any click.
  ControlApp b(channel, a.root);
  test::AppInternals(b.app).bootSequence();
  b.app.waitForTasks();
  bool bootSaidPaused = false;
  for (const auto& r : b.shell.records()) {
    if (r.value("message", "") == "Update paused" && r.value("paused", false) && r.value("bytesDone", 0LL) == kept) {
      bootSaidPaused = true;
    }
  }
  EXPECT_TRUE(bootSaidPaused);
  EXPECT_EQ(b.last().value("paused", false), true) << "every later record carries the flag";
  // The launcher's own update check at start-up writes records of its own: they keep the bytes too.
  b.app.setStatus(statusOf(state::kReady, "Launcher is up to date"));
  EXPECT_EQ(b.last().value("bytesDone", 0LL), kept) << b.last().dump();
  EXPECT_GT(b.last().value("progress", 0.0), 0.0) << b.last().dump();
  ASSERT_FALSE(b.app.ResumeGameUpdate());
  expectSameTree(channel.src("big"), b.at("game/big"));
  EXPECT_FALSE(fs::exists(b.at("data/update_paused.json")));
  EXPECT_FALSE(b.last().contains("paused"));
  EXPECT_EQ(b.last()["installedVersion"], "1.0.0");

  // A damaged record shows no pause rather than a Resume that cannot work.
  for (const char* text : {"{not json", R"({"url":"","repair":false})", "[]"}) {
    test::writeFile(a.at("data/update_paused.json"), text);
    ControlApp c(channel, a.root);
    test::AppInternals(c.app).bootSequence();
    c.app.waitForTasks();
    EXPECT_FALSE(c.last().contains("paused")) << text;
    EXPECT_EQ(c.app.ResumeGameUpdate().text(), "no paused game update to resume") << text;
  }
}

TEST_F(InstallControlTest, CancelEndsTheRunForGoodDeletesItsPartialFilesAndKeepsWhatIsInstalled) {
  ControlApp a(channel);
  std::thread canceller;
  Error discarded;
  Error err = downloadUntilAMegabyteIsIn(a, channel, [&] {
    // The player's Cancel arrives on a call of its own while the run goes on.
    canceller = std::thread([&] { discarded = a.app.DiscardGameUpdate(); });
  });
  canceller.join();
  EXPECT_FALSE(discarded) << discarded.text();
  EXPECT_TRUE(is(err, errUpdatePaused())) << err.text();
  const auto big = packNamed(channel.manifest(), "big");
  for (const auto& e : fs::directory_iterator(a.at("cache/game_packs"))) {
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
  EXPECT_FALSE(fs::exists(a.at("staging/game")));
  EXPECT_FALSE(fs::exists(a.at("data/update_paused.json")));
  EXPECT_EQ(a.app.ResumeGameUpdate().text(), "no paused game update to resume");
  EXPECT_TRUE(a.records().contains("core")) << "the finished pack stays installed";
  EXPECT_EQ(a.last()["message"], "Update cancelled");
  EXPECT_FALSE(a.last().contains("paused"));
  EXPECT_FALSE(fs::exists(a.at("cache/update.lock")));
}

TEST_F(InstallControlTest, UninstallRemovesTheGameItsRecordsAndPacksAndKeepsTheRest) {
  ControlApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(a.last()["installedVersion"], "1.0.0");
  test::writeFile(a.at("data/player_note.txt"), "kept");
  const Bridge& bridge = Bridge::instance();
  EXPECT_EQ(bridge.arity("UninstallGame"), 0);
  EXPECT_EQ(bridge.arity("DiscardGameUpdate"), 0);

  ASSERT_FALSE(a.app.UninstallGame());
  EXPECT_TRUE(fs::exists(a.at("game")) && fs::is_empty(a.at("game"))) << "the folder stays, empty";
  for (const char* gone : {"data/packs_applied.json", "data/game_version.json", "cache/game_packs", "staging/game"}) {
    EXPECT_FALSE(fs::exists(a.at(gone))) << gone;
  }
  EXPECT_EQ(test::readFile(a.at("data/player_note.txt")), "kept");
  EXPECT_FALSE(a.app.GetGameHealth().OK);
  EXPECT_EQ(a.last()["message"], "Game uninstalled");
  EXPECT_FALSE(a.last().contains("installedVersion"));
  EXPECT_FALSE(fs::exists(a.at("cache/update.lock")));
  // The quiet check after it tells the page what installing again takes, before the player presses Install.
  a.app.waitForTasks();
  EXPECT_EQ(a.last()["updateVersion"], "1.0.0") << a.last().dump();
  EXPECT_GT(a.last().value("neededBytes", 0LL), a.last().value("updateBytes", 0LL)) << "room kept free included";
  EXPECT_GT(a.last().value("freeBytes", 0LL), 0);

  // Installing again fetches everything again.
  const int before = channel.packDownloads();
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads() - before, 2);
  expectSameTree(channel.src("core"), a.at("game"));
}

TEST_F(InstallControlTest, TheChosenGameFolderIsKeptAndUsedAndOnlyChangedWhileNothingIsInstalled) {
  test::TempDir elsewhere;
  ControlApp a(channel);
  EXPECT_EQ(a.app.SetGameFolder("relative/games").err.text(), "the game folder must be a full path");
  EXPECT_EQ(a.app.SetGameFolder(a.at("cache/games")).err.text(),
            "the game folder cannot be inside the launcher's own folders");
  // A folder that holds the player's files gets one of the game's own inside it.
  test::writeFile(elsewhere.path() + "/Games/other.txt", "player's");
  auto chosen = a.app.SetGameFolder(elsewhere.path() + "/Games");
  ASSERT_FALSE(chosen.err) << chosen.err.text();
  EXPECT_EQ(chosen.value, elsewhere.path() + "/Games/Vessa");
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  expectSameTree(channel.src("core"), chosen.value);
  EXPECT_TRUE(emptyOrAbsent(a.at("game")));

  // A restarted launcher uses the kept choice.
  ControlApp b(channel, a.root);
  EXPECT_EQ(b.app.GetGameFolder(), chosen.value);
  EXPECT_TRUE(b.app.CheckGameHealth().OK);
  EXPECT_EQ(b.app.SetGameFolder("").err.text(), "the game is installed; uninstall it before choosing another folder");

  ASSERT_FALSE(a.app.UninstallGame());
  EXPECT_EQ(test::readFile(elsewhere.path() + "/Games/other.txt"), "player's")
      << "only the game's own folder is emptied";
  auto back = a.app.SetGameFolder("");
  ASSERT_FALSE(back.err) << back.err.text();
  EXPECT_EQ(back.value, a.at("game"));
  EXPECT_FALSE(fs::exists(a.at("data/game_folder.json")));
}

// ---- disk space ----

TEST(DiskSpace, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
  test::Channel channel;
  writeCore(channel);
  test::writeFile(channel.src("big/big.bin"), randomBytes(6 << 20, 3));
  channel.publish("1.0.0", {"core=core", "big=big:big"});
  test::SmallDisk disk(16 << 20);
  REQUIRE_SMALL_DISK(disk);
  ControlApp a(channel, disk.root());

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_TRUE(is(err, errNotEnoughDiskSpace())) << err.text();
  std::smatch m;
  const std::string text = err.text();
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(Not enough disk space: needs (\d+\.\d) MB, (\d+\.\d) MB free)")))
      << text;
  EXPECT_GE(std::stod(m[1]), 64.0 + 12.0) << "the big pack's download and its unpacked files, and the margin";
  EXPECT_LE(std::stod(m[2]), 16.0);
  auto last = a.last();
  EXPECT_EQ(last["state"], "ERROR");
  EXPECT_EQ(last["detail"], text);
  EXPECT_EQ(last["reason"], "There is not enough free disk space");
  EXPECT_TRUE(
      std::regex_match(last["nextStep"].get<std::string>(), std::regex(R"(Free \d+\.\d MB of disk space and retry)")))
      << last["nextStep"];

  EXPECT_EQ(channel.packDownloads(), 0);
  for (const char* dir : {"game", "cache/game_packs", "staging/game/extract"}) {
    EXPECT_TRUE(emptyOrAbsent(a.at(dir))) << dir;
  }
  EXPECT_FALSE(fs::exists(a.at("data/packs_applied.json")));
  EXPECT_FALSE(fs::exists(a.at("data/game_version.json")));
  EXPECT_FALSE(fs::exists(a.at("cache/update.lock")));
}

TEST(DiskSpace, APackThatUnpacksToFarMoreThanItsArchiveIsRefusedBeforeItIsUnpacked) {
  test::Channel channel;
  writeCore(channel);
  // 80 MiB of zeros pack into a few hundred kilobytes: the check before the run cannot know, the archive can.
  test::writeFile(channel.src("zeros/zeros.bin"), std::string(80 << 20, '\0'));
  channel.publish("1.0.0", {"core=core", "zeros=zeros:zeros"});
  test::SmallDisk disk(96 << 20);
  REQUIRE_SMALL_DISK(disk);
  ControlApp a(channel, disk.root());

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_TRUE(is(err, errNotEnoughDiskSpace())) << err.text();
  EXPECT_EQ(err.text().rfind("Not enough disk space: needs 144.0 MB, ", 0), 0u)
      << "80 MiB and the margin: " << err.text();
  EXPECT_EQ(a.last()["state"], "ERROR");
  const auto zeros = packNamed(channel.manifest(), "zeros");
  EXPECT_TRUE(fs::exists(a.at("cache/game_packs/" + zeros.SHA256 + ".zip"))) << "kept for when there is room";
  EXPECT_TRUE(emptyOrAbsent(a.at("staging/game/extract/zeros")));
  EXPECT_TRUE(emptyOrAbsent(a.at("game/zeros")));
  EXPECT_TRUE(a.records().contains("core"));
  EXPECT_FALSE(a.records().contains("zeros"));
}

// ---- clean-up ----

TEST(CleanUp, ASuccessfulUpdateRemovesStalePacksAndStagingLeftoversAndKeepsTheCurrentPacks) {
  test::Channel channel;
  writeCore(channel);
  test::writeFile(channel.src("maps/a.map"), "map v1");
  channel.publish("1.0.0", {"core=core", "maps=maps:maps"});
  ControlApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  const std::string oldMaps = packNamed(channel.manifest(), "maps").SHA256;

  test::writeFile(channel.src("maps/a.map"), "map v2");
  channel.publish("1.1.0", {"core=core", "maps=maps:maps"});
  const auto m = channel.manifest();
  // What broken-off runs and older versions left behind, and the launcher's own staging beside the game's.
  const std::string strayHash(64, 'a');
  test::writeFile(a.at("cache/game_packs/" + strayHash + ".zip.part.part"), "a partial of a pack no one names");
  test::writeFile(a.at("staging/game/extract/retired-pack/file.txt"), "unpacked by a run that stopped");
  test::writeFile(a.at("staging/game/stray.tmp"), "left by a crash");
  test::writeFile(a.at("staging/launcher/vessa-launcher.new"), "the launcher update's");

  // A failed run removes nothing.
  ControlApp failing(channel, a.root);
  auto broken = m.Payload;
  broken.Packs[1].Format = "7z";
  channel.writeManifest(broken);
  ASSERT_TRUE(failing.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_TRUE(fs::exists(a.at("cache/game_packs/" + oldMaps + ".zip")));
  EXPECT_TRUE(fs::exists(a.at("staging/game/stray.tmp")));

  channel.writeManifest(m.Payload);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  a.app.waitForTasks();
  std::set<std::string> cached;
  for (const auto& e : fs::directory_iterator(a.at("cache/game_packs"))) cached.insert(e.path().filename().string());
  EXPECT_EQ(cached,
            (std::set<std::string>{packNamed(m, "core").SHA256 + ".zip", packNamed(m, "maps").SHA256 + ".zip"}));
  std::set<std::string> staged;
  for (const auto& e : fs::recursive_directory_iterator(a.at("staging"))) {
    staged.insert(fs::relative(e.path(), a.at("staging")).string());
  }
  EXPECT_EQ(staged, (std::set<std::string>{"game", "game/extract", "launcher", "launcher/vessa-launcher.new"}));
  EXPECT_EQ(test::readFile(a.at("game/maps/a.map")), "map v2");
}

}  // namespace
}  // namespace vessa
