#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "core/app/bridge.h"
#include "core/install/disk_space.h"
#include "core/install/pack_cache.h"
#include "core/install/update_lock.h"
#include "core/net/downloader.h"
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

  // Repair trusts nothing: every pack again. A file that is already right is read, not replaced; a damaged
  // one of the same size is written anew.
  auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto libraryBefore = inode(a.game("Main.dll"));
  test::writeFile(a.game("maps/east/a.map"), "map X2");
  const auto mapBefore = inode(a.game("maps/east/a.map"));
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 7);
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v2");
  EXPECT_NE(inode(a.game("maps/east/a.map")), mapBefore);
  EXPECT_EQ(inode(a.game("Main.dll")), libraryBefore) << "an intact file stays the same file";
  EXPECT_EQ(test::readFile(a.game("Main.dll")), "main library");
  // The old files that the repair replaced are freed once the run is done; staging keeps nothing.
  a.app.waitForTasks();
  EXPECT_FALSE(fs::exists(a.root / "staging/game/trash"));
  EXPECT_TRUE(fs::is_empty(a.root / "staging/game/extract"));
  auto repairStates = a.states();
  EXPECT_NE(std::find(repairStates.begin(), repairStates.end(), "DOWNLOADING_GAME|Repair mode (full reinstall)..."),
            repairStates.end());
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

// The bound operation checks a manifest it is handed as the fetch checks one it downloads: nothing is fetched,
// unpacked or recorded, and the game version stays, for a manifest the channel did not sign.
TEST_F(GameUpdateTest, AHandedManifestIsCheckedAsAFetchedOne) {
  const GamePacksManifest published = channel.manifest();
  std::string evilZip = channel.src("../evil.zip");
  test::writeZip(evilZip, {{"main.exe", "anyone's code"}});
  const std::string bytes = test::readFile(evilZip);
  GamePackItem evil;
  evil.Name = "core";
  evil.URL = channel.serveFile("packs/evil.zip", bytes);
  evil.SHA256 = sha256Hex(bytes);
  evil.Size = static_cast<std::int64_t>(bytes.size());
  GamePacksPayload evilPayload = published.Payload;
  evilPayload.Version = "9.9.9";
  evilPayload.Packs = {evil};

  GamePacksManifest unsignedOne{evilPayload, ""};
  GamePacksManifest tampered = published;  // the channel's signature over other packs
  tampered.Payload.Packs[0] = evil;
  GamePacksPayload elsewhere = published.Payload;
  const std::string localhostUrl =
      std::regex_replace(elsewhere.Packs[1].URL, std::regex("127\\.0\\.0\\.1"), "localhost");
  elsewhere.Packs[1].URL = localhostUrl;
  GamePacksPayload noPacks = published.Payload;
  noPacks.Packs.clear();
  noPacks.PacksNull = false;
  struct Case {
    const char* name;
    GamePacksManifest manifest;
    std::string error;
    bool withKey = true;
  };
  const Case cases[] = {
      {"unsigned", unsignedOne, "game manifest signature invalid: signature mismatch"},
      {"signed, then changed", tampered, "game manifest signature invalid: signature mismatch"},
      {"a pack on another host", channel.sign(elsewhere), "game manifest host not allowed: " + localhostUrl},
      {"no packs", channel.sign(noPacks), "manifest has no packs"},
      {"no key built in", published, "game manifest public key not configured", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ChannelApp a(channel);
    if (!c.withKey) {
      TrustSettings t = channel.trust();
      t.gameManifestKey.clear();
      a.app.useTrust(t);
    }
    for (bool repair : {false, true}) {
      Error err = a.app.ApplyGamePacksUpdate(c.manifest, repair);
      EXPECT_EQ(err.text(), c.error);
      auto last = lastStatus(a);
      EXPECT_EQ(last["state"], "ERROR");
      EXPECT_EQ(last["message"], "Game update failed");
      EXPECT_EQ(last["detail"], c.error);
    }
    EXPECT_EQ(channel.packDownloads(), 0);
    EXPECT_FALSE(fs::exists(a.game("main.exe")));
    EXPECT_FALSE(fs::exists(a.root / "data/game_version.json"));
    EXPECT_FALSE(fs::exists(a.root / "data/packs_applied.json"));
    EXPECT_FALSE(fs::exists(a.root / "cache/update.lock"));
  }

  // The call as the page would make it, through the bridge's own argument decoding.
  test::ChannelApp a(channel);
  JsonWriter w;
  writeJson(w, unsignedOne);
  auto prepared = Bridge::instance().prepare(a.app, "ApplyGamePacksUpdate", {Json::parse(w.str()), Json(false)});
  ASSERT_FALSE(prepared.err) << prepared.err.text();
  BridgeReply reply = prepared.value();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "game manifest signature invalid: signature mismatch");
  EXPECT_EQ(channel.packDownloads(), 0);

  // What the channel signed still installs.
  ASSERT_FALSE(a.app.ApplyGamePacksUpdate(published, false));
  EXPECT_EQ(channel.packDownloads(), 3);
  EXPECT_EQ(lastStatus(a)["gameBuild"], "1.0.0");
  EXPECT_NE(test::readFile(a.root / "data/game_version.json").find("\"1.0.0\""), std::string::npos);
  EXPECT_EQ(test::readFile(a.game("Main.dll")), "main library");
}

// Signed sizes are the publisher's word, yet they are outside input to arithmetic: two packs of 2^62 bytes add
// up to more than any disk, not to a wrapped total that passes the space check (nor to undefined behaviour,
// which the sanitizer build aborts on).
TEST_F(GameUpdateTest, SizesThatDoNotAddUpAreTooMuchNotWrapped) {
  GamePacksPayload huge = channel.manifest().Payload;
  huge.Version = "2.0.0";
  huge.Packs[0].Size = std::int64_t{1} << 62;
  huge.Packs[1].Size = std::int64_t{1} << 62;
  channel.writeManifest(huge);
  test::ChannelApp a(channel);

  GameUpdateCheck found = a.app.CheckForGameUpdate();
  EXPECT_TRUE(found.Available);
  EXPECT_EQ(found.DownloadBytes, std::numeric_limits<std::int64_t>::max()) << "held at the largest count";

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_TRUE(is(err, errNotEnoughDiskSpace())) << err.text();
  EXPECT_EQ(lastStatus(a)["reason"], "There is not enough free disk space");
  EXPECT_EQ(channel.packDownloads(), 0);
  EXPECT_FALSE(fs::exists(a.game("main.exe")));
}

// What bounds a pack download and an extraction when the signed size cannot: a negative size is refused, an
// unknown one (0) gets the cap for those, and an archive unpacks to no more than its directory states.
TEST_F(GameUpdateTest, PacksAreBoundedWhereTheirSignedSizeSaysNothing) {
  const GamePacksPayload published = channel.manifest().Payload;
  // A pack of unknown size larger than the cap: bytes that do not compress.
  std::string noise(256 * 1024, '\0');
  std::mt19937 rng(7);
  for (char& ch : noise) ch = static_cast<char>(rng());
  const std::string bigZip = channel.src("../big.zip");
  test::writeZip(bigZip, {{"big.bin", noise, false, 0, true}});
  // A ZIP bomb: 64 MiB of zeros whose directory says 1000 bytes, signed as it is.
  const std::string bombZip = channel.src("../bomb.zip");
  test::writeZip(bombZip, {{"bomb.bin", std::string(64 << 20, '\0')}});
  test::declareUnpackedSize(bombZip, 1000);
  auto packOf = [&](const std::string& name, const std::string& file, std::int64_t size) {
    const std::string bytes = test::readFile(file);
    GamePackItem p;
    p.Name = name;
    p.URL = channel.serveFile("packs/" + name + ".zip", bytes);
    p.SHA256 = sha256Hex(bytes);
    p.Size = size;
    return p;
  };
  const std::string bombBytes = test::readFile(bombZip);
  struct Case {
    const char* name;
    GamePackItem pack;
    std::string error;
    int downloads;  // at most
  };
  const Case cases[] = {
      {"negative size", packOf("neg", bigZip, -1), "", 0},
      {"unknown size past the cap", packOf("big", bigZip, 0), "download too large: more than 65536 bytes", 2},
      {"a bomb", packOf("bomb", bombZip, static_cast<std::int64_t>(bombBytes.size())),
       "zip entry bomb.bin unpacks to more than the 1000 bytes it declares", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GamePacksPayload p = published;
    p.Packs = {c.pack};
    channel.writeManifest(p);
    test::ChannelApp a(channel);
    Timeouts t;
    t.UnknownSizePackMaxBytes = 64 * 1024;
    t.PackRetries = 1;
    t.RetryBackoffUnit = 10ms;
    a.app.useTimeouts(t);
    const int before = channel.packDownloads();
    Error err = a.app.DownloadGamePacks(channel.manifestUrl());
    EXPECT_EQ(err.text(), c.error.empty() ? "invalid pack entry: " + formatPackItem(c.pack) : c.error);
    EXPECT_EQ(lastStatus(a)["state"], "ERROR");
    EXPECT_LE(channel.packDownloads() - before, c.downloads) << "attempts";
    EXPECT_TRUE(!fs::exists(a.game()) || fs::is_empty(a.game())) << "nothing reached the game folder";
    EXPECT_FALSE(fs::exists(a.root / "data/packs_applied.json"));
    std::uintmax_t staged = 0;
    for (const auto& e : fs::recursive_directory_iterator(a.root / "staging")) {
      if (e.is_regular_file()) staged += e.file_size();
    }
    EXPECT_LE(staged, 1000u);
  }
  // A pack of unknown size within the cap installs.
  GamePacksPayload p = published;
  p.Packs[1].Size = 0;
  channel.writeManifest(p);
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(test::readFile(a.game("Main.dll")), "main library");
}

// Two runs fetch the game manifest at the same moment (the quiet check beside an update, two launchers on one
// installation): each into a file of its own, so neither finds its download renamed away.
TEST_F(GameUpdateTest, ManifestFetchesAtTheSameTimeDoNotCollide) {
  test::ChannelApp a(channel);
  App second([&]() -> Result<Paths> { return {pathsFromRoot(a.root.path()), {}}; });
  second.useTrust(channel.trust());
  HttpClientSettings settings = defaultHttpClientSettings();
  settings.ExtraCaBundle = channel.caFile();
  second.useDownloader(std::make_shared<Downloader>(settings));
  std::vector<std::string> errors;
  std::mutex mu;
  auto fetchMany = [&](App& app) {
    for (int i = 0; i < 20; ++i) {
      auto m = app.FetchGamePacksManifest(channel.manifestUrl());
      GameUpdateCheck c = app.CheckForGameUpdate();
      std::lock_guard lock(mu);
      if (m.err) errors.push_back(m.err.text());
      if (!c.Note.empty()) errors.push_back(c.Note);
    }
  };
  std::thread other([&] { fetchMany(second); });
  fetchMany(a.app);
  other.join();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // The last manifest fetched is kept under the usual name; no fetch leaves a file of its own behind.
  EXPECT_TRUE(fs::exists(a.root / "cache/game_manifest.json"));
  for (const auto& e : fs::directory_iterator(a.root / "cache")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "game_manifest.json" || name == "game_manifest_check.json" || e.is_directory()) << name;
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

TEST_F(GameUpdateTest, APackThatFailsWhileFetchedAheadEndsTheRunAtItsTurn) {
  // The packs download one after the other while the ones before them are unpacked: the last one fails
  // its hash long before its turn, and the packs before it are still installed and recorded, each with its
  // records in order, before the run fails at the broken one.
  auto payload = channel.manifest().Payload;
  payload.Packs[2].SHA256 = sha256Hex("other bytes than the archive's");
  channel.writeManifest(payload);
  test::ChannelApp a(channel);
  Timeouts quick;
  quick.RetryBackoffUnit = 10ms;
  quick.PackRetries = 1;
  a.app.useTimeouts(quick);

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("sha256 mismatch: expected " + payload.Packs[2].SHA256, 0), 0u) << err.text();
  auto records = json::parse(test::readFile(a.root / "data/packs_applied.json"));
  EXPECT_TRUE(records.contains("core"));
  EXPECT_TRUE(records.contains("dlls"));
  EXPECT_FALSE(records.contains("maps"));
  EXPECT_EQ(test::readFile(a.game("Main.dll")), "main library");
  EXPECT_FALSE(fs::exists(a.game("maps")));

  // Each pack's phases, in the order the page shows them: no pack's record comes before the pack before
  // it is applied.
  std::vector<std::string> seen;
  for (const auto& text : a.shell.eventsNamed("status")) {
    auto s = json::parse(text);
    const std::string state = s["state"];
    if (state != "DOWNLOADING_GAME" && state != "EXTRACTING_GAME" && state != "APPLYING_GAME") continue;
    std::string pack = s.value("detail", "");
    pack = pack.substr(0, pack.find(' '));  // "core (1/3)" on the first download record
    std::string step = state + " " + pack;
    if (seen.empty() || seen.back() != step) seen.push_back(step);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"DOWNLOADING_GAME core", "EXTRACTING_GAME core", "APPLYING_GAME core",
                                            "DOWNLOADING_GAME dlls", "EXTRACTING_GAME dlls", "APPLYING_GAME dlls",
                                            "DOWNLOADING_GAME maps"}));
  EXPECT_EQ(lastStatus(a)["state"], "ERROR");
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
  fs::create_directories(a.game());
  std::string exe = a.game("main.exe");
  test::copyExecutable(VESSA_SLEEPER, exe);
  test::Process game({exe, "30"});
  a.shell.setAnswer("No");
  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_TRUE(game.running()) << "declined: the game runs on";
  game.kill();
  EXPECT_TRUE(is(err, errUpdateBlocked()));
  auto last = lastStatus(a);
  EXPECT_EQ(last["message"], "Update cancelled");
  EXPECT_EQ(last["detail"], "Game is still running.");
  EXPECT_EQ(channel.packDownloads(), 0);
  EXPECT_FALSE(fs::exists(a.root / "cache/update.lock")) << "released";
}

TEST_F(GameUpdateTest, ASilentServerEndsTheFetchAtItsDeadline) {
  // A server that accepts connections and never answers. The fetch's own deadline (30 s in the launcher,
  // shortened here; every other limit is longer) ends it.
  test::SilentServer silent;
  std::string url = silent.url("/channels/stable/game/game_manifest.json");

  test::ChannelApp a(channel);
  Timeouts t;
  t.GameManifestFetch = 1500ms;
  a.app.useTimeouts(t);
  auto start = std::chrono::steady_clock::now();
  Error err = a.app.DownloadGamePacks(url);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(is(err, errDeadlineExceeded())) << err.text();
  EXPECT_EQ(err.text().rfind("failed to fetch game manifest: ", 0), 0u) << err.text();
  EXPECT_GE(took, t.GameManifestFetch);
  EXPECT_EQ(lastStatus(a)["message"], "Game update failed");
}

TEST_F(GameUpdateTest, AnOlderManifestIsRefusedAndAnEqualOneRepairs) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  const GamePacksPayload old = channel.manifest().Payload;
  makeSources(channel, "map v2");
  channel.publish("1.1.0", kPacks);
  const GamePacksPayload current = channel.manifest().Payload;
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  ASSERT_EQ(channel.packDownloads(), 4);

  // The old manifest, validly signed, served again as an attacker replaying it would.
  channel.writeManifest(old);
  for (bool repair : {false, true}) {
    Error err = repair ? a.app.RepairGamePacks(channel.manifestUrl()) : a.app.DownloadGamePacks(channel.manifestUrl());
    EXPECT_EQ(err.text(), "game manifest version 1.0.0 is older than the installed version 1.1.0");
    auto last = lastStatus(a);
    EXPECT_EQ(last["state"], "ERROR");
    EXPECT_EQ(last["detail"], err.text());
    EXPECT_EQ(channel.packDownloads(), 4) << "nothing fetched";
    EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v2");
    EXPECT_NE(test::readFile(a.root / "data/game_version.json").find("\"1.1.0\""), std::string::npos);
    EXPECT_FALSE(fs::exists(a.root / "cache/update.lock")) << "released";
  }

  // The installed version itself goes through: a repair reinstalls it.
  channel.writeManifest(current);
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));
  EXPECT_EQ(channel.packDownloads(), 7);
}

TEST_F(GameUpdateTest, LinksInTheLaunchersFoldersAreReplacedAndThePlayersLinksKept) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  test::TempDir outside;
  test::writeFile(outside / "extract/core/victim.txt", "keep me");
  test::writeFile(outside / "packs/keep.zip", "keep me too");
  test::writeFile(outside / "data/packs_applied.json", "{}");
  test::writeFile(outside / "maps/east/a.map", "old map on another disk");

  // Someone replaced three of the launcher's folders by links to folders outside the root; the player
  // moved the maps to another disk and left a link behind.
  fs::remove_all(a.root / "staging/game/extract");
  fs::create_directory_symlink(outside / "extract", a.root / "staging/game/extract");
  fs::remove_all(a.root / "cache/game_packs");
  fs::create_directory_symlink(outside / "packs", a.root / "cache/game_packs");
  fs::remove_all(a.root / "data");
  fs::create_directory_symlink(outside / "data", a.root / "data");
  fs::remove_all(a.game("maps"));
  fs::create_directory_symlink(outside / "maps", a.game("maps"));

  makeSources(channel, "map v2");
  channel.publish("1.1.0", kPacks);
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));

  for (const char* own : {"staging/game/extract", "cache/game_packs", "data"}) {
    EXPECT_FALSE(fs::is_symlink(a.root / own)) << own;
    EXPECT_TRUE(fs::is_directory(a.root / own)) << own;
  }
  EXPECT_EQ(test::readFile(outside / "extract/core/victim.txt"), "keep me");
  EXPECT_EQ(test::readFile(outside / "packs/keep.zip"), "keep me too");
  EXPECT_EQ(test::readFile(outside / "data/packs_applied.json"), "{}");
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside / "extract"), {}), 2) << "nothing written there";
  EXPECT_EQ(std::distance(fs::directory_iterator(outside / "packs"), {}), 1);
  EXPECT_TRUE(fs::exists(a.root / "data/packs_applied.json"));

  // A link inside the game folder is never written through: it is replaced, its target left as it was.
  EXPECT_FALSE(fs::is_symlink(a.game("maps")));
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v2");
  EXPECT_EQ(test::readFile(outside / "maps/east/a.map"), "old map on another disk");

  int replaced = 0;
  for (const auto& e : a.shell.eventsNamed("log")) {
    if (e.find("Replaced a symbolic link in the launcher's folders") != std::string::npos) ++replaced;
  }
  EXPECT_EQ(replaced, 3);
}

// Links planted at the names of the files the launcher writes (partial downloads, the check's manifest,
// the temporary names of state files, the log) are replaced, never written through: the files they point to
// outside the installation keep their bytes, and the install goes on.
TEST_F(GameUpdateTest, LinksAtTheNamesOfTheLaunchersFilesAreNeverWrittenThrough) {
  test::ChannelApp a(channel);
  test::TempDir outside;
  std::vector<std::string> planted = {
      "cache/game_manifest.json.part",  "cache/game_manifest.json",   "cache/game_manifest_check.json.part",
      "cache/game_manifest_check.json", "data/game_version.json.tmp", "data/packs_applied.json.tmp",
      "data/logs/launcher.log"};
  for (const auto& p : channel.manifest().Payload.Packs)
    planted.push_back("cache/game_packs/" + p.SHA256 + ".zip.part");
  for (std::size_t i = 0; i < planted.size(); ++i) {
    const std::string victim = outside / ("victim" + std::to_string(i));
    test::writeFile(victim, "keep me");
    fs::create_directories(fs::path(a.root / planted[i]).parent_path());
    fs::create_symlink(victim, a.root / planted[i]);
  }

  EXPECT_TRUE(a.app.CheckForGameUpdate().Available);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v1");
  // The manifests download under names of each fetch's own and are renamed over the usual name, so nothing
  // is ever opened at the usual name's partial file: a link there is left alone, and never written through.
  const std::set<std::string> unused = {"cache/game_manifest.json.part", "cache/game_manifest_check.json.part"};
  for (std::size_t i = 0; i < planted.size(); ++i) {
    EXPECT_EQ(test::readFile(outside / ("victim" + std::to_string(i))), "keep me") << planted[i];
    if (!unused.count(planted[i])) {
      EXPECT_FALSE(fs::is_symlink(a.root / planted[i])) << planted[i];
    }
  }
  EXPECT_NE(test::readFile(a.root / "data/game_version.json").find("\"1.0.0\""), std::string::npos);
  EXPECT_NE(test::readFile(a.root / "data/logs/launcher.log").find("Game update finished"), std::string::npos);
}

// A link at the data folder itself (or its log folder), planted before the launcher starts, is replaced
// before the first log line: the log is never written outside the installation.
TEST(OwnFolders, ALinkedDataFolderIsReplacedBeforeTheLogIsWritten) {
  for (const std::string linked : {"data", "data/logs", "cache", "staging"}) {
    test::TempDir root, outside;
    fs::create_directories(fs::path(root / linked).parent_path());
    fs::create_directory_symlink(outside.path(), root / linked);
    App app([&]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; });
    ASSERT_FALSE(app.OpenLogFolder().text().empty()) << "no shell, but the folders are made";
    app.LogInfo("app", "hello", {});
    EXPECT_FALSE(fs::is_symlink(root / linked)) << linked;
    EXPECT_TRUE(fs::is_directory(root / linked)) << linked;
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(outside.path()), {}), 0) << linked;
    EXPECT_NE(test::readFile(root / "data/logs/launcher.log").find("hello"), std::string::npos) << linked;
  }
}

TEST_F(GameUpdateTest, ExtractionAndMoveReportProgressWithinThePack) {
  // One pack large enough for several progress records: 24 MiB that do not compress.
  std::string big(24 << 20, '\0');
  std::mt19937 rng(3);
  for (auto& c : big) c = static_cast<char>(rng());
  test::writeFile(channel.src("core/big.bin"), big);
  channel.publish("1.0.1", kPacks);
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));

  std::vector<json> extracting, applying;
  for (const auto& e : a.shell.eventsNamed("status")) {
    auto r = json::parse(e);
    if (r["detail"] != "core") continue;
    if (r["state"] == "EXTRACTING_GAME") extracting.push_back(r);
    if (r["state"] == "APPLYING_GAME") applying.push_back(r);
  }
  for (auto* phase : {&extracting, &applying}) {
    ASSERT_GE(phase->size(), 2u);
    EXPECT_FALSE(phase->front().contains("bytesDone")) << "the first record announces the step";
    std::int64_t last = 0;
    for (size_t i = 1; i < phase->size(); ++i) {
      const auto& r = (*phase)[i];
      EXPECT_NEAR(r["progress"].get<double>(),
                  static_cast<double>(r["bytesDone"].get<std::int64_t>()) / r["bytesTotal"].get<double>(), 1e-9)
          << "the phase's own share";
      EXPECT_GE(r["bytesDone"].get<std::int64_t>(), last) << "never backwards";
      last = r["bytesDone"];
    }
    EXPECT_EQ(phase->back()["bytesDone"], phase->back()["bytesTotal"]) << "the last record reports all";
    EXPECT_GE(phase->back()["bytesTotal"].get<std::int64_t>(), static_cast<std::int64_t>(big.size()));
  }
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
