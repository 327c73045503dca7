// An install killed with SIGKILL at random moments never leaves a torn or mixed-up game folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "core/common/paths.h"
#include "core/trust/sha256.h"
#include "support/channel_fixture.h"
#include "support/process_runner.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFilesPerPack = 150;
const std::vector<std::string> kPacks = {"core=core", "levels=levels:levels", "audio=audio:audio"};

// Every file's content names its version, so a file can be checked on its own.
std::string contentFor(const std::string& version, const std::string& rel) {
  std::string body = version + ":" + rel + ":";
  body.resize(24 * 1024 + rel.size() * 37 % 4096, version == "v1" ? 'a' : 'b');
  return body;
}

void writeVersion(const test::Channel& ch, const std::string& version) {
  for (const std::string pack : {"core", "levels", "audio"}) {
    for (int i = 0; i < kFilesPerPack; ++i) {
      std::string rel = pack + "/f" + std::to_string(i) + ".dat";
      test::writeFile(ch.src(rel), contentFor(version, rel));
    }
  }
  test::writeFile(ch.src("core/main.exe"), version + " exe");
  test::writeFile(ch.src("core/Cindral.vld"), version + " data");
  test::writeFile(ch.src("core/Main.dll"), version + " dll");
}

std::vector<std::string> probeArgs(const test::Channel& ch, const std::string& root) {
  return {VESSA_INSTALL_PROBE, root, ch.manifestUrl(), ch.publicKey(), ch.caFile()};
}

// Runs the probe to its end, or kills it `killAfter` into its run. Returns its exit code, -1 when it was killed.
int runProbe(const test::Channel& ch, const std::string& root, std::chrono::milliseconds killAfter) {
  if (killAfter.count() == 0) {
    auto r = test::runProcess(probeArgs(ch, root));
    if (r.exitCode != 0) std::cerr << "install probe: " << r.out << r.err;
    return r.exitCode;
  }
  test::Process probe(probeArgs(ch, root));
  std::this_thread::sleep_for(killAfter);
  if (auto code = probe.waitExit(0ms)) return *code;
  probe.kill();
  return -1;
}

// Runs the probe with its status records on a pipe and hands each record to `watch`, which may kill the
// probe. Returns the probe's exit code, -1 when it was killed.
int runProbeWatching(const test::Channel& ch, const std::string& root,
                     const std::function<void(const nlohmann::json&, test::Process&)>& watch) {
  auto argv = probeArgs(ch, root);
  argv.push_back("--states");
  test::ProcessOptions o;
  o.pipeOutput = true;
  test::Process probe(argv, o);
  while (auto line = probe.readLine()) {
    auto record = nlohmann::json::parse(*line, nullptr, false);
    if (record.is_object()) watch(record, probe);
  }
  return probe.waitExit(std::chrono::hours(1)).value_or(-1);
}

// Checks every game file against the two versions and the records against the files.
void checkConsistent(const std::string& root, int trial) {
  const std::string game = root + "/game";
  std::map<std::string, std::set<std::string>> versionsByPack;
  for (const std::string pack : {"core", "levels", "audio"}) {
    std::string dir = pack == "core" ? game : game + "/" + pack;
    for (int i = 0; i < kFilesPerPack; ++i) {
      std::string rel = pack + "/f" + std::to_string(i) + ".dat";
      std::string path = dir + "/f" + std::to_string(i) + ".dat";
      ASSERT_TRUE(fs::exists(path)) << "trial " << trial << ": a file went missing: " << path;
      std::string got = test::readFile(path);
      bool v1 = got == contentFor("v1", rel), v2 = got == contentFor("v2", rel);
      ASSERT_TRUE(v1 || v2) << "trial " << trial << ": torn file " << path;
      versionsByPack[pack].insert(v1 ? "v1" : "v2");
    }
  }
  // A pack recorded with the new hash must have all of its files new.
  std::string recordsPath = root + "/data/packs_applied.json";
  if (!fs::exists(recordsPath)) return;
  auto records = nlohmann::json::parse(test::readFile(recordsPath));
  for (auto& [pack, versions] : versionsByPack) {
    if (records.contains(pack) && records[pack]["sha256"] == "v2-hash-of-" + pack) {
      EXPECT_EQ(versions, std::set<std::string>{"v2"}) << "trial " << trial << ": " << pack;
    }
  }
}

// The records name the new packs by stand-in hashes, so that checkConsistent can tell them apart.
void checkRun(const std::string& root, const std::map<std::string, std::string>& v2Hashes, int trial) {
  std::string recordsPath = root + "/data/packs_applied.json";
  if (!fs::exists(recordsPath)) return checkConsistent(root, trial);
  auto records = nlohmann::json::parse(test::readFile(recordsPath));
  for (auto& [pack, sha] : v2Hashes) {
    if (records.contains(pack) && records[pack]["sha256"] == sha) records[pack]["sha256"] = "v2-hash-of-" + pack;
  }
  test::TempDir view;
  fs::create_directories(view / "data");
  test::writeFile(view / "data/packs_applied.json", records.dump());
  fs::create_directory_symlink(root + "/game", view / "game");
  checkConsistent(view.path(), trial);
}

TEST(CrashConsistency, KilledWhileMovingFilesIntoTheGameFolder) {
  test::Channel channel;
  writeVersion(channel, "v1");
  channel.publish("1.0.0", kPacks);
  test::TempDir root;
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  writeVersion(channel, "v2");
  channel.publish("2.0.0", kPacks);
  std::map<std::string, std::string> v2Hashes;
  for (const auto& p : channel.manifest().Payload.Packs) v2Hashes[p.Name] = p.SHA256;

  // The moments: once the first new file of a pack has reached the game folder (in the middle of, or right
  // after, that pack's renames from staging); and while a pack is unpacked and the packs after it download.
  struct Moment {
    std::string state, pack, newFile;
  };
  const Moment moments[] = {{"APPLYING_GAME", "core", "f75.dat"},
                            {"APPLYING_GAME", "levels", "levels/f75.dat"},
                            {"APPLYING_GAME", "audio", "audio/f75.dat"},
                            {"EXTRACTING_GAME", "core", ""}};
  for (int trial = 0; trial < static_cast<int>(std::size(moments)); ++trial) {
    const Moment& at = moments[trial];
    bool killed = false;
    runProbeWatching(channel, root.path(), [&](const nlohmann::json& record, test::Process& probe) {
      if (killed || record.value("state", "") != at.state || record.value("detail", "") != at.pack) return;
      while (!at.newFile.empty()) {
        if (!probe.running()) break;  // already done; the checks below still hold
        std::string rel = at.pack + "/" + baseName(at.newFile);
        if (test::readFile(root / ("game/" + at.newFile)) == contentFor("v2", rel)) break;
        std::this_thread::yield();
      }
      probe.kill();
      killed = true;
    });
    // A pack archive is in the cache under its hash only when complete: a download cut off stays partial.
    for (const auto& e : fs::directory_iterator(root / "cache/game_packs")) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".zip")) EXPECT_EQ(fileSHA256Hex(e.path().string()).value + ".zip", name) << trial;
    }
    checkRun(root.path(), v2Hashes, trial);
    // Back to the old files (a fresh install of them under the next version number, since the channel only
    // goes up), so that the next trial moves new files again.
    writeVersion(channel, "v1");
    channel.publish(std::to_string(2 * trial + 3) + ".0.0", kPacks);
    test::TempDir fresh;
    ASSERT_EQ(runProbe(channel, fresh.path(), 0ms), 0);
    fs::remove_all(root.path());
    fs::copy(fresh.path(), root.path(), fs::copy_options::recursive);
    writeVersion(channel, "v2");
    channel.publish(std::to_string(2 * trial + 4) + ".0.0", kPacks);
    for (const auto& p : channel.manifest().Payload.Packs) v2Hashes[p.Name] = p.SHA256;
  }
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  EXPECT_EQ(test::readFile(root / "game/levels/f7.dat"), contentFor("v2", "levels/f7.dat"));
  EXPECT_EQ(test::readFile(root / "game/audio/f149.dat"), contentFor("v2", "audio/f149.dat"));
}

TEST(CrashConsistency, KilledInstallsLeaveOldOrNewFiles) {
  test::Channel channel;
  writeVersion(channel, "v1");
  channel.publish("1.0.0", kPacks);
  test::TempDir root;
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  std::map<std::string, std::string> v2Hashes;
  writeVersion(channel, "v2");
  channel.publish("2.0.0", kPacks);
  for (const auto& p : channel.manifest().Payload.Packs) v2Hashes[p.Name] = p.SHA256;

  // Time one full update to pick kill moments across all of it.
  test::TempDir timing;
  fs::copy(root.path(), timing.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runProbe(channel, timing.path(), 0ms), 0);
  auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> when(1, std::max<long>(2, full.count()));
  for (int trial = 0; trial < 8; ++trial) {
    runProbe(channel, root.path(), std::chrono::milliseconds(when(rng)));
    checkRun(root.path(), v2Hashes, trial);
  }
  // The next normal run completes, whatever state the kills left (a stale lock included).
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  EXPECT_EQ(test::readFile(root / "game/main.exe"), "v2 exe");
  EXPECT_EQ(test::readFile(root / "game/levels/f7.dat"), contentFor("v2", "levels/f7.dat"));
}

// Only the first kChangedFiles files of each pack change, so the update comes by ranges. Every changed file
// is old or new, the others stay as they were, and a pack recorded with its new hash has all its changes.
constexpr int kChangedFiles = 10;

void writeChanged(const test::Channel& ch, const std::string& version) {
  for (const std::string pack : {"core", "levels", "audio"}) {
    for (int i = 0; i < kChangedFiles; ++i) {
      std::string rel = pack + "/f" + std::to_string(i) + ".dat";
      test::writeFile(ch.src(rel), contentFor(version, rel));
    }
  }
}

void checkRanged(const std::string& root, const std::map<std::string, std::string>& v2Hashes, int trial) {
  const std::string recordsPath = root + "/data/packs_applied.json";
  const auto records = fs::exists(recordsPath) ? nlohmann::json::parse(test::readFile(recordsPath)) : nlohmann::json();
  for (const std::string pack : {"core", "levels", "audio"}) {
    const std::string dir = root + "/game" + (pack == "core" ? "" : "/" + pack);
    const bool recordedNew = records.contains(pack) && records[pack]["sha256"] == v2Hashes.at(pack);
    for (int i = 0; i < kFilesPerPack; ++i) {
      const std::string rel = pack + "/f" + std::to_string(i) + ".dat";
      const std::string path = dir + "/f" + std::to_string(i) + ".dat";
      ASSERT_TRUE(fs::exists(path)) << "trial " << trial << ": a file went missing: " << path;
      const std::string got = test::readFile(path);
      const bool v1 = got == contentFor("v1", rel), v2 = got == contentFor("v2", rel);
      if (i >= kChangedFiles) {
        ASSERT_TRUE(v1) << "trial " << trial << ": an unchanged file changed: " << path;
      } else {
        ASSERT_TRUE(v1 || v2) << "trial " << trial << ": torn file " << path;
        if (recordedNew) EXPECT_TRUE(v2) << "trial " << trial << ": recorded new but old: " << path;
      }
    }
  }
}

TEST(CrashConsistency, KilledDuringARangedUpdateLeavesOldOrNewFiles) {
  test::Channel channel;
  writeVersion(channel, "v1");
  // Packs large enough to be updated by ranges: 2 MiB that do not compress in each.
  std::mt19937 gen(7);
  for (const std::string pack : {"core", "levels", "audio"}) {
    std::string blob(2 << 20, '\0');
    for (auto& c : blob) c = static_cast<char>(gen());
    test::writeFile(channel.src(pack + "/blob.bin"), blob);
  }
  channel.publish("1.0.0", kPacks);
  test::TempDir root;
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  writeChanged(channel, "v2");
  channel.publish("2.0.0", kPacks);
  std::map<std::string, std::string> v2Hashes;
  for (const auto& p : channel.manifest().Payload.Packs) v2Hashes[p.Name] = p.SHA256;

  // While a pack's ranges are fetched, and once the first changed file of a pack has reached the game folder.
  struct Moment {
    std::string state, pack, newFile;
  };
  const Moment moments[] = {{"DOWNLOADING_GAME", "levels", ""},
                            {"APPLYING_GAME", "core", "f5.dat"},
                            {"APPLYING_GAME", "audio", "audio/f5.dat"}};
  for (int trial = 0; trial < static_cast<int>(std::size(moments)); ++trial) {
    const Moment& at = moments[trial];
    bool killed = false;
    runProbeWatching(channel, root.path(), [&](const nlohmann::json& record, test::Process& probe) {
      if (killed || record.value("state", "") != at.state || record.value("detail", "") != at.pack) return;
      while (!at.newFile.empty()) {
        if (!probe.running()) break;
        std::string rel = at.pack + "/" + baseName(at.newFile);
        if (test::readFile(root / ("game/" + at.newFile)) == contentFor("v2", rel)) break;
        std::this_thread::yield();
      }
      probe.kill();
      killed = true;
    });
    EXPECT_TRUE(killed) << "trial " << trial << ": the moment never came";
    checkRanged(root.path(), v2Hashes, trial);
    // Back to the old files under the next version, installed afresh, then the changed ones again.
    writeChanged(channel, "v1");
    channel.publish(std::to_string(2 * trial + 3) + ".0.0", kPacks);
    test::TempDir fresh;
    ASSERT_EQ(runProbe(channel, fresh.path(), 0ms), 0);
    fs::remove_all(root.path());
    fs::copy(fresh.path(), root.path(), fs::copy_options::recursive);
    writeChanged(channel, "v2");
    channel.publish(std::to_string(2 * trial + 4) + ".0.0", kPacks);
    for (const auto& p : channel.manifest().Payload.Packs) v2Hashes[p.Name] = p.SHA256;
  }
  ASSERT_EQ(runProbe(channel, root.path(), 0ms), 0);
  checkRanged(root.path(), v2Hashes, -1);
  EXPECT_EQ(test::readFile(root / "game/levels/f5.dat"), contentFor("v2", "levels/f5.dat"));
  // It came by ranges: no whole archive of the last version was fetched.
  int ranges = 0;
  for (const auto& line : channel.accessLog()) {
    if (line.find("GET /packs/" + v2Hashes.at("levels") + ".zip") == std::string::npos) continue;
    EXPECT_NE(line.find("\"bytes="), std::string::npos) << line;
    ++ranges;
  }
  EXPECT_GT(ranges, 0);
}

}  // namespace
}  // namespace vessa
