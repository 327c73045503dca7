#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/install/pack_cache.h"
#include "core/install/update_lock.h"
#include "core/trust/sha256.h"
#include "support/channel_fixture.h"
#include "support/process_runner.h"
#include "support/silent_server.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Three packs: the executable and data (game folder), the library (game folder), maps (a subfolder).
void makeSources(const test::Channel& ch, const std::string& mapText = "map v1") {
  fs::create_directories(ch.src("core"));
  if (!fs::exists(ch.src("core/main.exe"))) test::copyExecutable(VESSA_GAME_PROBE, ch.src("core/main.exe"));
  test::writeFile(ch.src("core/Cindral.vld"), "cindral data");
  test::writeFile(ch.src("dlls/Main.dll"), "main library");
  test::writeFile(ch.src("maps/east/a.map"), mapText);
}

const std::vector<std::string> kPacks = {"core=core", "dlls=dlls", "maps=maps:maps"};

class GameUpdateTest : public ::testing::Test {
 protected:
  GameUpdateTest() {
    makeSources(channel);
    channel.publish("1.0.0", kPacks);
  }
  json lastStatus(const test::ChannelApp& a) { return json::parse(a.shell.eventsNamed("status").back()); }

  test::Channel channel;
};

TEST_F(GameUpdateTest, InstallThenNothingThenOnlyTheChangedPackThenRepair) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  auto done = lastStatus(a);
  EXPECT_EQ(done["state"], "READY");
  EXPECT_EQ(done["message"], "Game ready");
  EXPECT_EQ(done["gameBuild"], "1.0.0");
  EXPECT_EQ(channel.packDownloads(), 3);
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v1") << "targetDir honoured";
  EXPECT_EQ(fs::status(a.game("main.exe")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
      << "still executable";
  EXPECT_TRUE(a.app.GetGameHealth().OK);

  // The status walk of one install.
  auto states = a.states();
  EXPECT_EQ(states.front(), "CHECKING_GAME_UPDATE|Checking game updates...");
  EXPECT_NE(std::find(states.begin(), states.end(), "DOWNLOADING_GAME|Downloading missing packs..."), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "EXTRACTING_GAME|Extracting packs..."), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "APPLYING_GAME|Applying updates..."), states.end());
  auto firstPack = json::parse(a.shell.eventsNamed("status")[1]);
  EXPECT_EQ(firstPack["detail"], "core (1/3)");
  EXPECT_FALSE(firstPack.contains("progress")) << "0 for the first pack";

  // The records, byte for byte but for the times.
  auto m = channel.manifest();
  std::string records = test::readFile(a.root / "data/packs_applied.json");
  std::string pattern = "\\{\n";
  std::vector<std::string> names = {"core", "dlls", "maps"};
  for (size_t i = 0; i < names.size(); ++i) {
    std::string sha;
    for (const auto& p : m.Payload.Packs) {
      if (p.Name == names[i]) sha = p.SHA256;
    }
    pattern += "  \"" + names[i] + "\": \\{\n    \"sha256\": \"" + sha + "\",\n    \"appliedAt\": \\d{13}\n  \\}" +
               (i + 1 < names.size() ? ",\n" : "\n");
  }
  pattern += "\\}";
  EXPECT_TRUE(std::regex_match(records, std::regex(pattern))) << records;
  EXPECT_TRUE(std::regex_match(test::readFile(a.root / "data/game_version.json"),
                               std::regex("\\{\n  \"version\": \"1.0.0\",\n  \"updatedAt\": \\d{13}\n\\}")));

  // Nothing changed: nothing downloaded.
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 3);
  auto states2 = a.states();
  EXPECT_EQ(states2[states2.size() - 2], "READY|Game is up to date");
  EXPECT_EQ(states2.back(), "READY|Game ready");

  // One changed pack: only that one.
  makeSources(channel, "map v2");
  channel.publish("1.0.1", kPacks);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 4);
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v2");
  EXPECT_EQ(lastStatus(a)["gameBuild"], "1.0.1");

  // Repair trusts nothing: every pack again.
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 7);
  EXPECT_NE(a.states()[a.states().size() - 5].find("Repair mode (full reinstall)..."), std::string::npos);
}

TEST_F(GameUpdateTest, DamagedInstallationsAndCachesAreMended) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  ASSERT_EQ(channel.packDownloads(), 3);

  // The executable deleted although recorded: the game-folder packs are applied again from the cache.
  fs::remove(a.game("main.exe"));
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_TRUE(fs::exists(a.game("main.exe")));
  EXPECT_EQ(channel.packDownloads(), 3) << "the cached archives verified";

  // A cached archive with the right name and wrong content is replaced by a fresh download.
  std::string coreSha;
  for (const auto& p : channel.manifest().Payload.Packs) {
    if (p.Name == "core") coreSha = p.SHA256;
  }
  test::writeFile(a.root / ("cache/game_packs/" + coreSha + ".zip"), "tampered");
  fs::remove(a.game("main.exe"));
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 4);
  EXPECT_EQ(fileSHA256Hex(a.root / ("cache/game_packs/" + coreSha + ".zip")).value, coreSha);
}

TEST_F(GameUpdateTest, ManifestRefusalsDownloadNoPack) {
  auto base = channel.manifest().Payload;
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string url;
    std::string error;
  };
  auto withPayload = [&](std::function<void(GamePacksPayload&)> edit, std::string sig = "\x01") {
    return [&, edit, sig] {
      GamePacksPayload p = base;
      edit(p);
      channel.writeManifest(p, sig);
    };
  };
  std::string localhostUrl = std::regex_replace(channel.manifestUrl(), std::regex("127\\.0\\.0\\.1"), "localhost");
  GamePackItem second = base.Packs[1];
  second.SHA256 = " ";
  const Case cases[] = {
      {"other host", [] {}, localhostUrl, "game manifest host not allowed: " + localhostUrl},
      {"blank version", withPayload([](GamePacksPayload& p) { p.Version = "  "; }), "",
       "manifest missing payload.version"},
      {"no packs", withPayload([](GamePacksPayload& p) { p.Packs.clear(), p.PacksNull = false; }), "",
       "manifest has no packs"},
      {"blank hash in the second pack", withPayload([&](GamePacksPayload& p) { p.Packs[1] = second; }), "",
       "invalid pack entry: {Name:dlls URL:" + second.URL + " SHA256:  Size:" + std::to_string(second.Size) +
           " TargetDir: Format:" + second.Format + "}"},
      {"bad signature", withPayload([](GamePacksPayload&) {}, std::string(88, 'A')), "",
       "game manifest signature invalid: signature mismatch"},
      {"not JSON", [&] { channel.serveFile("channels/stable/game/game_manifest.json", "<html>"); }, "", ""},
  };
  for (const auto& c : cases) {
    test::ChannelApp a(channel);
    c.prepare();
    Error err = a.app.DownloadGamePacks(c.url.empty() ? channel.manifestUrl() : c.url);
    if (c.error.empty()) {
      EXPECT_EQ(err.text().rfind("invalid game manifest json: ", 0), 0u) << err.text();
    } else {
      EXPECT_EQ(err.text(), c.error) << c.name;
    }
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "ERROR") << c.name;
    EXPECT_EQ(last["message"], "Game update failed");
    EXPECT_EQ(last["detail"], err.text());
    EXPECT_EQ(channel.packDownloads(), 0) << c.name;
    EXPECT_FALSE(fs::exists(a.root / "data/packs_applied.json")) << c.name;
  }
}

TEST_F(GameUpdateTest, AHostilePackStopsTheRunAndEarlierPacksStay) {
  auto payload = channel.manifest().Payload;
  std::string evilZip = channel.src("../evil.zip");
  test::writeZip(evilZip, {{"fine.txt", "ok"}, {"../escape.txt", "evil"}});
  std::string bytes = test::readFile(evilZip);
  GamePackItem evil;
  evil.Name = "evil";
  evil.URL = channel.serveFile("packs/evil.zip", bytes);
  evil.SHA256 = sha256Hex(bytes);
  evil.Size = static_cast<std::int64_t>(bytes.size());
  payload.Packs.insert(payload.Packs.begin() + 1, evil);
  channel.writeManifest(payload);

  test::ChannelApp a(channel);
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_EQ(err.text(), "invalid zip entry path: ../escape.txt");
  auto last = lastStatus(a);
  EXPECT_EQ(last["detail"], "extract evil: invalid zip entry path: ../escape.txt");
  EXPECT_TRUE(fs::exists(a.game("main.exe"))) << "the pack before it stays applied";
  auto records = json::parse(test::readFile(a.root / "data/packs_applied.json"));
  EXPECT_TRUE(records.contains("core"));
  EXPECT_FALSE(records.contains("evil"));
  EXPECT_FALSE(fs::exists(a.root / "staging/game/escape.txt"));
  EXPECT_FALSE(fs::exists(a.root / "game/escape.txt"));
  EXPECT_FALSE(fs::exists(a.root / "data/game_version.json")) << "the version is written only after all packs";

  // An unsupported format reports like the other failures.
  payload.Packs.erase(payload.Packs.begin() + 1);
  payload.Packs[1].Format = "7z";
  channel.writeManifest(payload);
  test::ChannelApp b(channel);
  EXPECT_EQ(b.app.DownloadGamePacks(channel.manifestUrl()).text(), "unsupported pack format: 7z");
  EXPECT_EQ(lastStatus(b)["message"], "Game update failed");
}

TEST_F(GameUpdateTest, AHeldLockRefusesASecondUpdate) {
  test::ChannelApp a(channel);
  auto lock = AcquireUpdateLock(a.root / "cache");
  ASSERT_FALSE(lock.err);
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_TRUE(is(err, errUpdateInProgress()));
  EXPECT_EQ(lastStatus(a)["detail"], "update already running");
  EXPECT_EQ(channel.packDownloads(), 0);
}

TEST_F(GameUpdateTest, DecliningToCloseTheGameCancels) {
  test::ChannelApp a(channel);
  std::string exe = a.root / "main.exe";
  test::copyExecutable(VESSA_SLEEPER, exe);
  pid_t game = fork();
  if (game == 0) {
    execl(exe.c_str(), exe.c_str(), "30", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(150ms);
  a.shell.setAnswer("No");
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  kill(game, SIGKILL);
  waitpid(game, nullptr, 0);
  EXPECT_TRUE(is(err, errUpdateBlocked()));
  auto last = lastStatus(a);
  EXPECT_EQ(last["message"], "Update cancelled");
  EXPECT_EQ(last["detail"], "Game is still running.");
  EXPECT_EQ(channel.packDownloads(), 0);
  EXPECT_FALSE(fs::exists(a.root / "cache/update.lock")) << "released";
}

TEST_F(GameUpdateTest, ASilentServerEndsTheFetchAfterThirtySeconds) {
  // A server that accepts connections and never answers.
  test::SilentServer silent;
  std::string url = silent.url("/channels/stable/game/game_manifest.json");

  test::ChannelApp a(channel);
  auto start = std::chrono::steady_clock::now();
  Error err = a.app.DownloadGamePacks(url);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(is(err, errDeadlineExceeded())) << err.text();
  EXPECT_EQ(err.text().rfind("failed to fetch game manifest: ", 0), 0u) << err.text();
  EXPECT_LT(took, 40s);
  EXPECT_EQ(lastStatus(a)["message"], "Game update failed");
}

TEST(PackNames, SafeFileNameAndRelDir) {
  const std::pair<const char*, const char*> safe[] = {
      {"maps/east:new", "maps_east_new"}, {"..", "_"}, {"  ", "pack"}, {"a\\b", "a_b"}, {" core ", "core"}};
  for (auto [in, out] : safe) EXPECT_EQ(safeFileName(in), out) << in;
  const std::pair<const char*, const char*> rel[] = {{"\\data\\maps", "data/maps"},
                                                     {"../x", "x"},
                                                     {"a/../b", "a/b"},
                                                     {"..", "."},
                                                     {"a/..", "a"},
                                                     {"", "."},
                                                     {"....//x", "x"},
                                                     {"/abs", "abs"}};
  for (auto [in, out] : rel) EXPECT_EQ(normalizeRelDir(in), out) << in;
  EXPECT_TRUE(containsPack({GamePackItem{" Base ", "", "", 0, "", ""}}, "base"));
}

}  // namespace
}  // namespace vessa
