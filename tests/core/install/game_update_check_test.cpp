// The player's side of a game update: the quiet check for a newer game, a failed update that leaves the game
// playable, the event log of each run, and quitting while an update runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include "core/install/game_installer.h"
#include "core/net/downloader.h"
#include "core/trust/sha256.h"
#include "support/app_internals.h"
#include "support/channel_fixture.h"
#include "support/fault_server.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/wait.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Each entry reads name=source folder, with an optional :target folder inside the game folder.
// Without a target the files land in the game folder itself. Tests below rely on the order: maps
// is Packs[2], and core is step 1/3.
const std::vector<std::string> kPacks = {"core=core", "dlls=dlls", "maps=maps:maps"};

// Calling this again with another mapText changes the maps pack alone: the other files get the
// same bytes and the executable is copied only once. That is why an update published afterwards
// has a single pack to download.
void makeSources(const test::Channel& ch, const std::string& mapText) {
  fs::create_directories(ch.src("core"));
  if (!fs::exists(ch.src("core/main.exe"))) test::copyExecutable(VESSA_GAME_PROBE, ch.src("core/main.exe"));
  test::writeFile(ch.src("core/Cindral.vld"), "cindral data");
  test::writeFile(ch.src("dlls/Main.dll"), "main library");
  test::writeFile(ch.src("maps/east/a.map"), mapText);
}

// The reference points into m. A caller that passes a temporary manifest has to copy the item
// within the same statement; an unknown name throws, which fails the test.
const GamePackItem& packNamed(const GamePacksManifest& m, const std::string& name) {
  for (const auto& p : m.Payload.Packs) {
    if (p.Name == name) return p;
  }
  throw std::runtime_error("no pack " + name);
}

// An application rooted in a folder of its own whose downloader trusts `caBundle` and waits only briefly
// between attempts, so that a server that is gone is given up in moments.
struct QuickApp {
  // The callback given to app captures this, so a QuickApp must stay where it was built. An empty
  // rootDir selects the temporary folder of its own; a given one lets a second app work on an
  // existing installation.
  QuickApp(const TrustSettings& trust, const std::string& caBundle, const std::string& rootDir = "")
      : rootDir_(rootDir.empty() ? own.path() : rootDir), app([this]() -> Result<Paths> {
          return {pathsFromRoot(rootDir_), {}};
        }) {
    app.useTrust(trust);
    Timeouts t;
    t.RetryBackoffUnit = 10ms;
    HttpClientSettings settings = defaultHttpClientSettings();
    settings.ExtraCaBundle = caBundle;
    app.useDownloader(std::make_shared<Downloader>(settings, t));
    app.attachShell(&shell);
  }
  std::string root(const std::string& rel) const { return rootDir_ + "/" + rel; }

  // The order of these members matters. own is built before rootDir_, which may take its path, and
  // app comes last, so it is destroyed first, while the shell and the folder it uses still exist.
  test::TempDir own;
  std::string rootDir_;
  test::RecordingShell shell;
  App app;
};

// Needs at least one recorded status, since back() on an empty list is undefined.
json lastStatus(const test::RecordingShell& shell) { return json::parse(shell.eventsNamed("status").back()); }

// The event log file's records of one scope, in order.
std::vector<json> logRecords(const std::string& root, const std::string& scope) {
  std::vector<json> out;
  std::istringstream in(test::readFile(root + "/data/logs/launcher.log"));
  for (std::string line; std::getline(in, line);) {
    // The log holds one JSON object per line. A line that does not parse throws, so a damaged log
    // fails the test instead of being skipped.
    auto j = json::parse(line);
    if (j["scope"] == scope) out.push_back(j);
  }
  return out;
}

// Looks only at records of the "launcher" scope; the story of an update run is kept under
// "game_update" and is not counted here.
int countLogged(const std::string& root, const std::string& msg) {
  int n = 0;
  for (const auto& r : logRecords(root, "launcher")) n += r["msg"] == msg;
  return n;
}

// Every test starts with version 1.0.0 published and nothing installed. The settings folder is
// redirected to a temporary one first, so starting the game does not touch the real user's
// configuration.
class GameUpdateCheckTest : public ::testing::Test {
 protected:
  GameUpdateCheckTest() {
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // where the game's settings key is kept here
    makeSources(channel, "map v1");
    channel.publish("1.0.0", kPacks);
  }

  test::TempDir config;
  test::Channel channel;
};

// Walks one installation through no update, an update on offer, the same update with its archive
// already cached, and the update installed, checking after each step what the status record
// carries.
TEST_F(GameUpdateCheckTest, FindsANewlyPublishedVersionWithTheBytesStillToDownload) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));

  GameUpdateCheck none = a.app.CheckForGameUpdate();
  EXPECT_FALSE(none.Available);
  EXPECT_EQ(none.Note, "");
  auto quiet = lastStatus(a.shell);
  EXPECT_EQ(quiet["state"], "READY");
  EXPECT_EQ(quiet["message"], "Game ready") << "the check changes no state";
  EXPECT_FALSE(quiet.contains("updateVersion"));

  makeSources(channel, "map v2 with more text");
  channel.publish("1.1.0", kPacks);
  const GamePackItem maps = packNamed(channel.manifest(), "maps");
  GameUpdateCheck found = a.app.CheckForGameUpdate();
  EXPECT_TRUE(found.Available);
  EXPECT_EQ(found.Version, "1.1.0");
  EXPECT_EQ(found.DownloadBytes, maps.Size) << "only the changed pack";
  auto stamped = lastStatus(a.shell);
  EXPECT_EQ(stamped["state"], "READY");
  EXPECT_EQ(stamped["message"], "Game ready");
  EXPECT_EQ(stamped["updateVersion"], "1.1.0");
  EXPECT_EQ(stamped["updateBytes"], maps.Size);
  // The three downloads are those of the first install; neither check may have added to them.
  EXPECT_EQ(channel.packDownloads(), 3) << "a check downloads no pack";
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v1") << "nor installs anything";

  // Every later record carries the news until the update is installed.
  a.app.setStatus(statusOf(state::kReady, "Launcher is up to date"));
  EXPECT_EQ(lastStatus(a.shell)["updateVersion"], "1.1.0");

  // An archive already in the pack cache costs no download.
  const std::string served = channel.src("../channel" + maps.URL.substr(maps.URL.find("/packs/")));
  // The cache names an archive by its hash. The source copy is found by cutting the pack's URL
  // from "/packs/" on and appending that to the channel's folder, so the cached bytes are exactly
  // the ones served.
  test::writeFile(a.root / ("cache/game_packs/" + maps.SHA256 + ".zip"), test::readFile(served));
  EXPECT_EQ(a.app.CheckForGameUpdate().DownloadBytes, 0);

  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(test::readFile(a.game("maps/east/a.map")), "map v2 with more text");
  auto after = lastStatus(a.shell);
  EXPECT_EQ(after["message"], "Game ready");
  EXPECT_FALSE(after.contains("updateVersion")) << "installed: no update left to offer";
  EXPECT_FALSE(a.app.CheckForGameUpdate().Available);

  std::vector<std::string> checks;
  for (const auto& r : logRecords(a.root.path(), "game_update")) {
    if (r["msg"] == "Game update available" || r["msg"] == "No game update") checks.push_back(r["msg"]);
  }
  // Four checks ran in all: before the new version, after it was published, again with the cached
  // archive, and after the install. The second and third both report an update, since a cached
  // archive lowers the bytes to fetch but does not install anything.
  EXPECT_EQ(checks, (std::vector<std::string>{"No game update", "Game update available", "Game update available",
                                              "No game update"}));
}

// The offered version's notes go with the news of it; notes for another version or not signed by the game
// key are never shown.
TEST_F(GameUpdateCheckTest, TheOfferedVersionsSignedNotesGoWithTheNews) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  makeSources(channel, "map v2");
  // Published without notes first, to show that missing notes neither hide the update nor leave an
  // updateNotes field in the status.
  channel.publish("1.1.0", kPacks);
  ASSERT_TRUE(a.app.CheckForGameUpdate().Available);
  EXPECT_FALSE(lastStatus(a.shell).contains("updateNotes")) << "a channel without notes";

  makeSources(channel, "map v3");
  channel.publishWithNotes("1.2.0", kPacks, "- Faster loading\n- New map: \"East\"\n");
  GameUpdateCheck found = a.app.CheckForGameUpdate();
  ASSERT_TRUE(found.Available);
  EXPECT_EQ(found.Notes, "- Faster loading\n- New map: \"East\"\n");
  EXPECT_EQ(lastStatus(a.shell)["updateNotes"], found.Notes);

  const std::string served = channel.src("../channel/channels/stable/game/release_notes.json");
  const std::string good = test::readFile(served);
  struct Case {
    const char* name;
    std::string doc;
  };
  std::string tampered = good;
  // Both words have six letters, so the document stays valid JSON of the same length and only its
  // signed text differs.
  tampered.replace(tampered.find("Faster"), 6, "Slower");
  std::string otherVersion = good;
  // Seven characters are the five of the version plus its two quotes. The result is still
  // well-formed but names a version other than the one on offer.
  otherVersion.replace(otherVersion.find("\"1.2.0\""), 7, "\"1.1.0\"");
  const Case cases[] = {
      {"changed text", tampered},
      {"another version's notes, re-signed by nobody", otherVersion},
      {"not notes at all", "<html>not found</html>"},
  };
  for (const auto& c : cases) {
    // Overwrites the served notes only. The game manifest stays as published, which is why the
    // update itself must still be offered.
    test::writeFile(served, c.doc);
    found = a.app.CheckForGameUpdate();
    EXPECT_TRUE(found.Available) << c.name << ": the update is still offered";
    EXPECT_EQ(found.Notes, "") << c.name;
    EXPECT_FALSE(lastStatus(a.shell).contains("updateNotes")) << c.name;
  }
  // One refusal for each bad document. The earlier check against a channel with no notes must not
  // be logged as a refusal, or the count would be four.
  EXPECT_EQ(countLogged(a.root.path(), "Release notes refused"), 3);

  // Installed: nothing is on offer, so neither are notes.
  test::writeFile(served, good);
  // The valid notes are back in place by now, so their absence from the status below comes from
  // the finished install and not from a refused document.
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_FALSE(lastStatus(a.shell).contains("updateNotes"));
}

// Started offline: the boot's checks fail, quietly, and the installed game can still be played.
TEST_F(GameUpdateCheckTest, OfflineTheCheckLeavesAQuietNoteAndTheGameStarts) {
  test::ChannelApp installed(channel);
  ASSERT_FALSE(installed.app.DownloadGamePacks(channel.manifestUrl()));

  TrustSettings offline = channel.trust();
  // A loopback port that was just found free has no server behind it, so connections fail quickly
  // instead of hanging.
  offline.channelBaseUrl = "https://127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  // Takes over the folder of the first app, so the game is already installed when this one boots
  // without its server.
  QuickApp b(offline, channel.caFile(), installed.root.path());
  test::AppInternals(b.app).bootSequence();
  b.app.waitForTasks();  // the launcher check and the game update check, both given up

  auto last = lastStatus(b.shell);
  EXPECT_EQ(last["state"], "READY");
  EXPECT_EQ(last["updateNote"], "Could not check for game updates: could not reach the update server");
  EXPECT_EQ(last["playable"], true) << "the page keeps Start Game and says the game may be out of date";
  EXPECT_FALSE(last.contains("reason")) << "a note, not a failure";
  // Looks at every status of the boot, not just the last: an ERROR that was soon replaced would
  // still have flashed on the page.
  for (const auto& e : b.shell.eventsNamed("status")) EXPECT_NE(json::parse(e)["state"], "ERROR") << e;
  // This log file also holds the records of the first app's install, as both share the root. Only
  // the last record is sure to belong to the offline check.
  auto failedChecks = logRecords(b.root(""), "game_update");
  ASSERT_FALSE(failedChecks.empty());
  EXPECT_EQ(failedChecks.back()["msg"], "Game update check failed");
  EXPECT_EQ(failedChecks.back()["level"], "warn");

  Error started = b.app.StartGame({});
  ASSERT_FALSE(started) << started.text();
  // StartGame does not wait for the game to get going, so the file that the probe executable
  // leaves behind is polled for.
  EXPECT_TRUE(test::waitFor([&] { return fs::exists(b.root("game/started.txt")); }, 20s));
}

// Three runs on one installation: a full install, a run with nothing to do, and an update that
// breaks while unpacking. The exact log sequence at the end depends on these runs and their order.
TEST_F(GameUpdateCheckTest, AFailedUpdateLeavesAHealthyGamePlayableAndEveryRunIsLogged) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(countLogged(a.root.path(), "Game health OK"), 1) << "one look at the game folder per run";
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(countLogged(a.root.path(), "Game health OK"), 2) << "nothing to do: still one";

  // A newer version whose map pack cannot be unpacked.
  auto payload = channel.manifest().Payload;
  std::string evilZip = channel.src("../evil.zip");
  // The second entry would land outside the extraction folder, which makes the whole archive
  // unacceptable.
  test::writeZip(evilZip, {{"east/a.map", "new"}, {"../escape.txt", "evil"}});
  const std::string bytes = test::readFile(evilZip);
  payload.Version = "1.1.0";
  GamePackItem& maps = payload.Packs[2];
  maps.URL = channel.serveFile("packs/evil.zip", bytes);
  // Hash and size are the true ones of the bad archive, so it passes the download checks and the
  // run fails only when unpacking, which is the step under test.
  maps.SHA256 = sha256Hex(bytes);
  maps.Size = static_cast<std::int64_t>(bytes.size());
  channel.writeManifest(payload);

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  ASSERT_TRUE(err);
  auto failed = lastStatus(a.shell);
  EXPECT_EQ(failed["state"], "ERROR");
  // The status detail names the step and the pack in front of the error, while the returned error
  // holds the bare text.
  EXPECT_EQ(failed["detail"], "extract maps: " + err.text()) << "the full text one click away";
  EXPECT_EQ(failed["reason"], "A game pack could not be unpacked");
  EXPECT_EQ(failed["nextStep"], "Retry later");
  EXPECT_EQ(failed["playable"], true);
  EXPECT_TRUE(a.app.GetGameHealth().OK);

  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  Error started = a.app.StartGame({});
  ASSERT_FALSE(started) << "a failed update does not lock the player out: " << started.text();
  EXPECT_TRUE(test::waitFor([&] { return fs::exists(a.game("started.txt")); }, 20s));

  // The log tells each run's story: what it set out to do, each pack, and how it ended.
  std::vector<std::string> story;
  std::vector<json> records = logRecords(a.root.path(), "game_update");
  for (const auto& r : records) story.push_back(r["msg"]);
  const std::vector<std::string> want = {"Game update started", "Installing game packs", "Game pack installed",
                                         "Game pack installed", "Game pack installed",   "Game update finished",
                                         "Game update started", "Game is up to date",    "Game update finished",
                                         "Game update started", "Installing game packs", "Game update failed"};
  // The whole sequence is compared, so an extra record in this scope fails too. The runs give 6, 3
  // and 3 records. The last has no "Game pack installed" because core and dlls are unchanged and
  // maps, the only pack left to do, fails.
  EXPECT_EQ(story, want);
  const json& plan = records[1];
  EXPECT_EQ(plan["meta"]["version"], "1.0.0");
  // This manifest is the 1.1.0 one by now, but its core entry was carried over unchanged, so its
  // size still matches the plan logged by the first run.
  const auto m = channel.manifest();
  EXPECT_NE(
      plan["meta"]["packs"].get<std::string>().find("core (" + std::to_string(packNamed(m, "core").Size) + " bytes)"),
      std::string::npos)
      << plan;
  EXPECT_EQ(records[2]["meta"]["pack"], "core");
  EXPECT_EQ(records[2]["meta"]["step"], "1/3");
  EXPECT_EQ(records.back()["level"], "error");
  EXPECT_EQ(records.back()["detail"], err.text());
  EXPECT_EQ(records.back()["meta"]["url"], channel.manifestUrl());
}

// Runs the same quit twice, each time with a fresh app and an empty root: once the player declines
// and the update must go on, once the player agrees and it must stop cleanly before the shell
// quits.
TEST_F(GameUpdateCheckTest, QuittingDuringADownloadAsksThenStopsWhereTheUpdateCanResume) {
  // A pack whose server sends its first bytes and then nothing: the download is under way when the
  // player quits.
  test::TempDir certsDir;
  test::TestCertificates certs = test::makeTestCertificates(certsDir / "certs");
  // 64 KiB of pseudo-random bytes; the fixed seed gives the same body, and so the same hash and
  // partial file name, on every run.
  std::string body(64 << 10, '\0');
  std::mt19937 rng(7);
  for (auto& c : body) c = static_cast<char>(rng());
  test::FaultServer stalling(certs, body);
  auto payload = channel.manifest().Payload;
  GamePackItem& maps = payload.Packs[2];
  maps.URL = stalling.url("/stall");
  maps.SHA256 = sha256Hex(body);
  maps.Size = static_cast<std::int64_t>(body.size());
  channel.writeManifest(payload);
  // The manifest and the stalling pack come from two servers with separate certificate
  // authorities, so the app needs both in one bundle to reach either.
  test::writeFile(certsDir / "bundle.pem", test::readFile(channel.caFile()) + test::readFile(certs.CaPem));

  for (const char* answer : {"No", "Yes"}) {
    QuickApp q(channel.trust(), certsDir / "bundle.pem");
    q.shell.setTrayVisible(false);
    q.shell.setAnswer(answer);
    // Runs on another thread because the download blocks. Both branches have to end the run, since
    // the destructor of a future from std::async waits for its task; q is declared before it and
    // so outlives the task.
    auto run = std::async(std::launch::async, [&] { return q.app.DownloadGamePacks(channel.manifestUrl()); });
    const std::string partial = q.root("cache/game_packs/" + maps.SHA256 + ".zip.part.part");
    // Made with the first bytes of the body.
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(partial); }, 60s)) << answer;

    q.app.onCloseRequested();  // no tray: closing the window quits
    // The shell records a question as title, a bar, then the text. Comparing the whole list also
    // shows that the player is asked just once.
    EXPECT_EQ(q.shell.questions(),
              std::vector<std::string>{
                  "Quit Vessa Launcher?|A game update is running. Quit anyway? It will resume next time."})
        << answer;
    if (std::string(answer) == "No") {
      // A wait of zero only polls: timeout means the task has not returned yet.
      EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "declined: the update goes on";
      EXPECT_TRUE(q.shell.calls().empty());
      // The stalled server would never finish the pack, so the test cancels the run itself. The
      // result is the same paused error that a confirmed quit gives.
      q.app.CancelGameUpdate();
      EXPECT_TRUE(is(run.get(), errUpdatePaused()));
      continue;
    }
    // Confirmed: by the time the shell is asked to quit (onCloseRequested has returned), the update has
    // stopped and said so.
    EXPECT_EQ(q.shell.calls(), (std::vector<std::string>{"endTray", "quit"}));
    // Read before run.get() joins the task, so it shows that the paused status was already out
    // when onCloseRequested returned.
    auto paused = lastStatus(q.shell);
    EXPECT_EQ(paused["message"], "Update paused") << "quit waits for the safe point";
    EXPECT_EQ(paused["paused"], true);
    EXPECT_TRUE(is(run.get(), errUpdatePaused()));
    EXPECT_GT(fs::file_size(partial), 0u) << "the bytes fetched so far stay for the next start";
    // The stop came in the middle of maps, so the records on disk must already name core, which
    // was applied before it.
    auto records = json::parse(test::readFile(q.root("data/packs_applied.json")));
    EXPECT_TRUE(records.contains("core"));
    EXPECT_FALSE(records.contains("maps")) << "the records name finished packs only";
  }
}

}  // namespace
}  // namespace vessa
