// The publisher's tool as a studio runs it around a release: publishes that meet in one channel folder,
// releases that players could not use, and the channel's signing key over time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <thread>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/release_notes.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The tool's path goes in front, so callers start with the command name. Going by the tests below,
// the tool exits with 0 on success, 1 on a refusal or failed check, and 2 for `prune --keep 0`.
test::ProcessResult channel(std::vector<std::string> args) {
  args.insert(args.begin(), VESSA_CHANNEL_BIN);
  return test::runProcess(args);
}

// An empty `part` is found in every text, so the tables below that use "" for "no message" must
// branch on it before they call this.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using test::randomBytes;

// Every test gets its own folder with a key pair in `keys`, a minimal game in `game` and the
// channel in `ch`. The channel folder does not exist until a publish makes it, and some tests
// check exactly that. The tool runs as a separate process, so tests judge it by exit code, output
// and the files it leaves.
class ChannelReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = channel({"keygen", tmp_ / "keys"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // keygen prints the public key on its first line. Without a line break find gives npos and
    // substr keeps the whole output.
    publicKey_ = r.out.substr(0, r.out.find('\n'));
    // A game the launcher's health check accepts: an executable and the files it requires.
    writeFile(tmp_ / "game/main.exe", "exe");
    writeFile(tmp_ / "game/Main.dll", "dll");
    writeFile(tmp_ / "game/Cindral.vld", "data");
  }

  // Gives the arguments without the program's path, which channel() adds. Each pack is
  // `id=folder`, and `extra` goes last. The order of the first items is relied upon: a[2] is the
  // private key's path, which the signing key test replaces. In calls, `/` binds tighter than `+`,
  // so "base=" + tmp_ / "game" joins the path first.
  std::vector<std::string> publishArgs(const std::string& version, const std::vector<std::string>& packs,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"publish-game", "--key",      tmp_ / "keys/private_key.pem", "--channel",
                                  tmp_ / "ch",    "--base-url", "https://updates.example",     "--version",
                                  version};
    for (const auto& p : packs) {
      a.push_back("--pack");
      a.push_back(p);
    }
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // A whole channel has a launcher too: a stand-in program is published first when there is none.
  test::ProcessResult verify() {
    // The launcher is published once per channel folder; later calls find latest.json and only
    // verify. A test that deletes `ch` gets a new launcher with its next call.
    if (!fs::exists(tmp_ / "ch/channels/stable/launcher/latest.json")) {
      writeFile(tmp_ / "launcher.bin", "stand-in launcher");
      auto r = channel({"publish-launcher", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch",
                        "--base-url", "https://updates.example", "--version", "1.0.0", "--launcher",
                        tmp_ / "launcher.bin", "--no-version-check"});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return verifyOnly();
  }
  // Checks the channel as it stands. Tests use it where verify() could publish a launcher first
  // and so meet a held lock or alter the leftovers they want reported.
  test::ProcessResult verifyOnly() {
    return channel({"verify", "--public-key", publicKey_, "--no-version-check", tmp_ / "ch"});
  }

  // Reads the stable channel only. The parser returns an error that tests false on success, hence
  // EXPECT_FALSE. A failed parse marks the test as failed but does not stop it, so `m` may then be
  // incomplete.
  GamePacksManifest manifest() {
    GamePacksManifest m;
    EXPECT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
    return m;
  }

  test::TempDir tmp_;
  // The key in base64, as the tool prints and accepts it: 32 bytes make 44 characters. Verify()
  // takes the raw bytes, so tests pass it through decodePublicKey first.
  std::string publicKey_;
};

// Every hash-named pack in the channel holds the bytes its name says.
void expectPacksMatchTheirNames(const std::string& packDir) {
  for (const auto& e : fs::directory_iterator(packDir)) {
    const std::string name = e.path().filename().string();
    // A pack name is 64 hex digits and ".zip", 68 characters in all; other names are skipped. The
    // length is tested first because substr(64) throws on a shorter name.
    if (name.size() != 68 || name.substr(64) != ".zip") continue;
    EXPECT_EQ(sha256Hex(readFile(e.path())) + ".zip", name);
  }
}

// Which runs win depends on timing: one that starts after another has finished may publish too.
// The test therefore fixes no count, only that each run either succeeds or is refused for the
// lock, and that the channel is whole after every round.
TEST_F(ChannelReleaseTest, EightPublishesAtOnceEachPublishOrMeetTheLockAndLeaveAWholeChannel) {
  constexpr int kRuns = 8;
  // Each run has a pack of its own and shares the game pack with the others (the same hash-named file).
  for (int i = 0; i < kRuns; ++i) {
    // Random bytes do not compress, so each extra pack stays near 1 MiB and every run has real
    // work to do while the others start. The seed `i` gives each run different content and so a
    // different pack name.
    writeFile(tmp_ / ("extra" + std::to_string(i) + "/blob.bin"), randomBytes(1 << 20, static_cast<unsigned>(i)));
  }
  int published = 0;
  int refused = 0;
  for (int round = 0; round < 3; ++round) {
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed as long as the vector does not grow.
    std::vector<test::ProcessResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      const std::string version = std::to_string(round + 1) + ".0." + std::to_string(i);
      // Runs finish in no fixed order. If 1.0.7 published before 1.0.3, the latter would be
      // refused for its lower version; --allow-downgrade removes that reason, so the lock is the
      // only refusal left to expect.
      auto args = publishArgs(version, {"base=" + tmp_ / "game", "extra=" + tmp_ / ("extra" + std::to_string(i))},
                              {"--allow-downgrade"});
      args.insert(args.begin(), VESSA_CHANNEL_BIN);
      // `args` is captured by copy because it ends with this pass of the loop, while `results`
      // outlives the join below.
      threads.emplace_back([&results, i, args] { results[i] = test::runProcess(args); });
    }
    for (auto& t : threads) t.join();
    int roundPublished = 0;
    for (const auto& r : results) {
      if (r.exitCode == 0) {
        ++roundPublished;
        continue;
      }
      // A run that did not publish must have been refused for the lock and nothing else, so a
      // crash or a half-read channel shows up here as a wrong code or message.
      ++refused;
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_TRUE(contains(r.err, "another publish is changing this channel now")) << r.err;
      EXPECT_TRUE(contains(r.err, "wait until it has finished")) << r.err;
    }
    // The lock can refuse a run only while another one holds it, so all eight being refused would
    // mean that nobody did the work.
    EXPECT_GE(roundPublished, 1) << "round " << round;
    published += roundPublished;

    // All runs have ended by now, so a warning about a lock or a temporary file would mean that
    // one of them did not clean up. The first round's call also publishes the launcher.
    auto v = verify();
    EXPECT_EQ(v.exitCode, 0) << "round " << round << "\n" << v.out << v.err;
    EXPECT_FALSE(contains(v.out, "warning:")) << v.out;
    expectPacksMatchTheirNames(tmp_ / "ch/packs");
    EXPECT_FALSE(fs::exists(tmp_ / "ch/.publish.lock"));
  }
  // Kept in the test report for information only; the two numbers add up to 24 but their split
  // changes from run to run.
  RecordProperty("published", published);
  RecordProperty("refused", refused);
}

// Takes the lock through both its states. The file alone does not block a publish: it blocks while
// a process holds a flock on it, and the pid inside tells the user who that is. Without a holder
// the file is a leftover that the next publish clears.
TEST_F(ChannelReleaseTest, LockHeldByALivePublishRefusesAndOneLeftByAnEndedOneIsTakenOver) {
  fs::create_directories(tmp_ / "ch");
  const std::string lockPath = tmp_ / "ch/.publish.lock";
  {
    // This test process plays the live publish: it holds the lock file as the tool does.
    writeFile(lockPath, "{\"pid\":" + std::to_string(getpid()) + ",\"startedAt\":1}");
    // A flock belongs to this opening of the file, so the tool's own opening of it conflicts until
    // `fd` is closed at the end of the block. LOCK_NB makes a failed attempt return at once
    // instead of hanging the test.
    int fd = ::open(lockPath.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto r = channel(publishArgs("1.0.0", {"base=" + tmp_ / "game"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "another publish is changing this channel now (process " + std::to_string(getpid())))
        << r.err;
    EXPECT_FALSE(fs::exists(tmp_ / "ch/packs")) << "refused before anything is written";
    // Verifying only reads, so the lock does not refuse it; it reports the running publish
    // instead. verify() would not do here, as it would first try to publish a launcher against the
    // held lock.
    auto v = verifyOnly();
    EXPECT_TRUE(contains(v.out, "warning: a publish is changing the channel now")) << v.out;
    ::close(fd);
  }

  // The holder has ended (nobody holds the file, its process is gone): verify says so, a publish takes over.
  auto ended = test::runProcess({"/bin/sh", "-c", "echo $$"});
  writeFile(lockPath, "{\"pid\":" + trimSpace(ended.out) + ",\"startedAt\":1}");
  // This file is named like the tool's own work files, so verify must report it and the next
  // publish must remove it. The notes.tmp below merely has a temporary-looking name and must
  // survive.
  writeFile(tmp_ / "ch/packs/.building-base.123-abc.zip", "half a zip");
  writeFile(tmp_ / "ch/notes.tmp", "the studio's own file");
  auto before = verifyOnly();
  EXPECT_TRUE(contains(before.out,
                       "warning: leftover temporary file of an interrupted publish: "
                       "packs/.building-base.123-abc.zip"))
      << before.out;
  EXPECT_TRUE(contains(before.out, "warning: lock file .publish.lock left by a publish that ended")) << before.out;

  // One publish has to take over the lock, clear the leftover, finish its own work and remove the
  // lock file again; the checks below look at each of these.
  auto r = channel(publishArgs("1.0.0", {"base=" + tmp_ / "game"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(lockPath));
  EXPECT_FALSE(fs::exists(tmp_ / "ch/packs/.building-base.123-abc.zip"));
  EXPECT_EQ(readFile(tmp_ / "ch/notes.tmp"), "the studio's own file") << "only the tool's own names are cleared";
  auto after = verify();
  EXPECT_EQ(after.exitCode, 0) << after.out;
  EXPECT_FALSE(contains(after.out, "warning:")) << after.out;
}

// A pack's file name is a promise about its bytes. A publish that arrives at an existing name may
// reuse the file only if the bytes fit; otherwise it must stop before it signs a manifest that
// points at the damage.
TEST_F(ChannelReleaseTest, HashNamedFileWithOtherBytesIsRefusedAsDamageAndKept) {
  ASSERT_EQ(channel(publishArgs("1.0.0", {"base=" + tmp_ / "game"})).exitCode, 0);
  const auto m = manifest();
  const std::string pack = tmp_ / ("ch/packs/" + m.Payload.Packs[0].SHA256 + ".zip");
  // Compared at the very end, to show that the 1.0.1 publish did rewrite the manifest and that the
  // "unchanged" check is not comparing a file that never changes.
  const std::string oldManifest = readFile(tmp_ / "ch/channels/stable/game/game_manifest.json");

  // The same bytes again are kept as they are.
  const auto inode = fs::status(pack).permissions();
  auto same = channel(publishArgs("1.0.1", {"base=" + tmp_ / "game"}));
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(fs::status(pack).permissions(), inode);

  writeFile(pack, "other bytes under the pack's name");
  // Taken after 1.0.1, so that the comparison below covers the refused 1.0.2 alone.
  const std::string published = readFile(tmp_ / "ch/channels/stable/game/game_manifest.json");
  // The game folder has not changed since 1.0.0, so this run builds the same pack with the same
  // hash and arrives at the overwritten file.
  auto r = channel(publishArgs("1.0.2", {"base=" + tmp_ / "game"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "channel damage: ")) << r.err;
  EXPECT_TRUE(contains(r.err, "is named for sha256 " + m.Payload.Packs[0].SHA256 + " but holds other bytes")) << r.err;
  EXPECT_EQ(readFile(pack), "other bytes under the pack's name") << "damage is shown, never papered over";
  EXPECT_EQ(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), published);
  EXPECT_NE(published, oldManifest);
}

// Publishes different combinations of packs and checks the files they give together, not pack by
// pack. The same rule is then tested on the verifying side with a manifest that the tool itself
// would refuse to make.
TEST_F(ChannelReleaseTest, ReleaseMustHoldWhatTheHealthCheckRequires) {
  // The packs together give the player the game folder; what the health check requires is looked for there.
  writeFile(tmp_ / "split/exe/main.exe", "exe");
  // Each folder under `split` becomes one pack, so a case can leave out or double a single
  // required file just by its choice of packs.
  writeFile(tmp_ / "split/libs/Main.dll", "dll");
  writeFile(tmp_ / "split/data/Cindral.vld", "data");
  writeFile(tmp_ / "split/nested/Cindral.vld", "data");
  writeFile(tmp_ / "split/empty/Cindral.vld", "");
  writeFile(tmp_ / "split/vld/entry.vld", "exe");
  writeFile(tmp_ / "split/twice/Main.dll", "another dll");
  struct Case {
    std::vector<std::string> packs;
    std::string err;  // empty: published
    std::string warning;
  };
  const std::string s = tmp_ / "split/";
  // A `:folder` after the path puts the pack's files under that folder of the game: nested:data
  // yields data/Cindral.vld and nothing at the top, so the file still counts as missing. With
  // `libs` before `twice`, both bring a Main.dll, which is allowed but warned about.
  const Case cases[] = {
      {{"exe=" + s + "exe", "libs=" + s + "libs", "data=" + s + "data"}, "", ""},
      {{"vld=" + s + "vld", "libs=" + s + "libs", "data=" + s + "data"}, "", ""},
      {{"exe=" + s + "exe", "libs=" + s + "libs"},
       "the release lacks files the launcher's health check requires: Cindral.vld (every player would end on an "
       "incomplete game that retrying cannot mend)",
       ""},
      {{"libs=" + s + "libs", "data=" + s + "data"}, "requires: one of: main.exe OR entry.vld", ""},
      // In a folder of the game it is not where the health check looks; empty counts as missing there too.
      {{"exe=" + s + "exe", "libs=" + s + "libs", "nested=" + s + "nested:data"}, "requires: Cindral.vld", ""},
      {{"exe=" + s + "exe", "libs=" + s + "libs", "empty=" + s + "empty"}, "requires: Cindral.vld", ""},
      {{"exe=" + s + "exe", "libs=" + s + "libs", "data=" + s + "data", "twice=" + s + "twice"},
       "",
       "warning: written by more than one pack, the later one wins: Main.dll (packs libs, twice)"},
  };
  for (const auto& c : cases) {
    // Every case publishes 1.0.0 into a new channel. The deletion also gives meaning to the check
    // that a refused release has not created `ch`.
    fs::remove_all(tmp_ / "ch");
    auto r = channel(publishArgs("1.0.0", c.packs));
    if (!c.err.empty()) {
      EXPECT_EQ(r.exitCode, 1) << c.err;
      EXPECT_TRUE(contains(r.err, c.err)) << r.err;
      EXPECT_FALSE(fs::exists(tmp_ / "ch")) << "a refused release leaves nothing behind: " << c.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(r.out, c.warning)) << r.out;
    }
    // The overlap warning must come from verify as well, worked out again from the published
    // packs. The exit code stays 0, since an overlap is no error.
    auto v = verify();
    EXPECT_EQ(v.exitCode, 0) << v.out;
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(v.out, c.warning)) << v.out;
    }
  }

  // A manifest that names an incomplete release (signed by hand, not by the tool) fails verify.
  fs::remove_all(tmp_ / "ch");
  ASSERT_EQ(channel(publishArgs("1.0.0", {"exe=" + s + "exe", "libs=" + s + "libs", "data=" + s + "data"})).exitCode,
            0);
  GamePacksManifest m = manifest();
  // `data` was given last, so dropping the last pack takes Cindral.vld out of the release while
  // the other two packs stay valid.
  m.Payload.Packs.pop_back();
  const std::string keyPem = readFile(tmp_ / "keys/private_key.pem");
  auto seed = ed25519SeedFromPem(keyPem);
  ASSERT_FALSE(seed.err);
  // The signature has to be made after the change and over the canonical payload. With the old
  // one, verify would fail on the signature and the check for missing files would prove nothing.
  auto sig = ed25519Sign(seed.value, canonicalPayload(m.Payload));
  ASSERT_FALSE(sig.err);
  m.Signature = base64Encode(sig.value);
  JsonWriter w(2);
  writeJson(w, m);
  writeFile(tmp_ / "ch/channels/stable/game/game_manifest.json", w.str());
  auto v = verify();
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_TRUE(contains(v.out,
                       "game release: the release lacks files the launcher's health check requires: "
                       "Cindral.vld"))
      << v.out;
}

// Launchers trust the public key they were given, so a manifest signed by any other key cuts them
// off. The test covers a key swapped by mistake, a key pinned with --expect-public-key and a
// deliberate change with --new-key.
TEST_F(ChannelReleaseTest, SigningKeyStaysTheSameUnlessANewOneIsAskedFor) {
  ASSERT_EQ(channel(publishArgs("1.0.0", {"base=" + tmp_ / "game"})).exitCode, 0);
  auto other = channel({"keygen", tmp_ / "launcher-keys"});
  ASSERT_EQ(other.exitCode, 0);
  const std::string otherPublic = trimSpace(other.out);
  const std::string manifestPath = tmp_ / "ch/channels/stable/game/game_manifest.json";
  const std::string published = readFile(manifestPath);

  // a[2] is the value that follows --key in publishArgs; everything else stays the same, so the
  // key and `extra` alone decide the outcome.
  auto withKey = [&](const std::string& key, const std::string& version, std::vector<std::string> extra) {
    auto a = publishArgs(version, {"base=" + tmp_ / "game"}, std::move(extra));
    a[2] = key;
    return channel(a);
  };
  struct Case {
    std::string key;
    std::vector<std::string> extra;
    std::string err;
  };
  // The first two cases are the same call and check two parts of one message. The fourth shows
  // that --new-key does not overrule --expect-public-key: both are given, the keys differ, and the
  // publish is refused.
  const Case cases[] = {
      // The launcher's key on the game manifest: every launcher would refuse the channel.
      {tmp_ / "launcher-keys/private_key.pem", {}, "is not signed by the key "},
      {tmp_ / "launcher-keys/private_key.pem", {}, "or give --new-key once launchers with this public key are out"},
      {tmp_ / "keys/private_key.pem", {"--expect-public-key", otherPublic}, "not the expected " + otherPublic},
      {tmp_ / "launcher-keys/private_key.pem",
       {"--new-key", "--expect-public-key", publicKey_},
       "has the public key " + otherPublic + ", not the expected " + publicKey_},
      {tmp_ / "keys/private_key.pem", {"--expect-public-key", "short"}, "--expect-public-key must be 44 characters"},
  };
  for (const auto& c : cases) {
    auto r = withKey(c.key, "1.1.0", c.extra);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_EQ(readFile(manifestPath), published);
  }
  // 1.1.0 is the version refused five times above. That it goes through with the right key shows
  // that the refusals came from the keys and not from the version.
  auto pinned = withKey(tmp_ / "keys/private_key.pem", "1.1.0", {"--expect-public-key", publicKey_});
  EXPECT_EQ(pinned.exitCode, 0) << pinned.err;
  auto rotated = withKey(tmp_ / "launcher-keys/private_key.pem", "1.2.0", {"--new-key"});
  EXPECT_EQ(rotated.exitCode, 0) << rotated.err;
  GamePacksManifest m = manifest();
  // Verify returns an error that tests false when the signature holds, so this says that the
  // manifest is now signed by the second key.
  EXPECT_FALSE(m.Verify(decodePublicKey(otherPublic)));
  // From now on the new key is the one that continues.
  auto old = withKey(tmp_ / "keys/private_key.pem", "1.3.0", {});
  // 1.3.0 is above the published 1.2.0, which leaves the old key as the only reason to refuse.
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_TRUE(contains(old.err, "is not signed by the key ")) << old.err;
}

// Stable holds 1.2.0 throughout, while the cases act on the beta channel or try to slip a
// pre-release into stable.
TEST_F(ChannelReleaseTest, PreReleasesGoToANamedChannelAndOrderAsSemVer) {
  ASSERT_EQ(channel(publishArgs("1.2.0", {"base=" + tmp_ / "game"})).exitCode, 0);
  struct Case {
    std::string version;
    std::string name;  // "" : the default, stable
    std::string err;   // "" : published
  };
  // The cases run in this order against one channel, and each builds on what was published before
  // it. beta.2 comes after beta.10 because numbers compare as numbers: 2 is below 10, though as
  // text "2" would sort later. Then alpha is below beta, rc is above it, and plain 1.3.0 is above
  // all its pre-releases. beta.01 fails for its leading zero and beta..1 for its empty part.
  const Case cases[] = {
      {"1.3.0-beta.1", "", "a pre-release version such as 1.4.0-beta.1 goes to another channel"},
      {"1.3.0-beta.1", "Beta", "--channel-name must be lower-case letters, digits and \"-\""},
      {"1.3.0-beta.1", "../x", "--channel-name must be"},
      {"1.3.0-beta.01", "beta", "MAJOR.MINOR.PATCH-PRERELEASE"},
      {"1.3.0-beta..1", "beta", "MAJOR.MINOR.PATCH-PRERELEASE"},
      {"1.3.0+build", "beta", "MAJOR.MINOR.PATCH-PRERELEASE"},
      {"1.3.0-beta.1", "beta", ""},
      {"1.3.0-beta.10", "beta", ""},
      {"1.3.0-beta.2", "beta", "--version 1.3.0-beta.2 is lower than the published 1.3.0-beta.10"},
      {"1.3.0-alpha.5", "beta", "is lower than the published"},
      {"1.3.0-rc.1", "beta", ""},
      {"1.3.0", "beta", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra;
    // Without a name the option is left out altogether, so the case tests the tool's default and
    // not an empty value.
    if (!c.name.empty()) extra = {"--channel-name", c.name};
    auto r = channel(publishArgs(c.version, {"base=" + tmp_ / "game"}, extra));
    if (c.err.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.version << ": " << r.err;
      // Every case that publishes names the beta channel, so the expected address can be fixed.
      EXPECT_TRUE(contains(r.out, "manifest url: https://updates.example/channels/beta/game/game_manifest.json"))
          << r.out;
    } else {
      EXPECT_EQ(r.exitCode, 1) << c.version;
      EXPECT_TRUE(contains(r.err, c.err)) << c.version << ": " << r.err;
    }
  }
  // The stable channel is untouched; each channel verifies on its own.
  EXPECT_EQ(manifest().Payload.Version, "1.2.0");
  writeFile(tmp_ / "launcher.bin", "stand-in launcher");
  // verify() looks after a stable launcher only, so this test publishes one to beta itself. A
  // pre-release version is accepted for launchers on a named channel too.
  auto launcher = channel({"publish-launcher", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch",
                           "--base-url", "https://updates.example", "--version", "1.1.0-beta.1", "--launcher",
                           tmp_ / "launcher.bin", "--no-version-check", "--channel-name", "beta"});
  ASSERT_EQ(launcher.exitCode, 0) << launcher.err;
  EXPECT_TRUE(fs::exists(tmp_ / "ch/channels/beta/launcher/latest.json"));
  EXPECT_FALSE(fs::exists(tmp_ / "ch/channels/stable/launcher/latest.json"));
  // Stable has no launcher at this point, so a pass here also shows that only the named channel is
  // checked.
  auto beta =
      channel({"verify", "--public-key", publicKey_, "--no-version-check", "--channel-name", "beta", tmp_ / "ch"});
  EXPECT_EQ(beta.exitCode, 0) << beta.out;
  EXPECT_TRUE(contains(beta.out, "game manifest: version 1.3.0, 1 pack")) << beta.out;
  EXPECT_TRUE(contains(beta.out, "launcher manifest: version 1.1.0-beta.1")) << beta.out;
}

// One JSON object on standard output, whatever the command.
nlohmann::json jsonOf(const test::ProcessResult& r) {
  // With exceptions turned off, bad text gives a discarded value instead of a throw. Text before
  // or after the object is a parse error as well, so this proves that the object is all there is
  // on standard output.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  for (const char* key : {"command", "ok", "error", "lines", "warnings", "data"}) EXPECT_TRUE(j.contains(key)) << key;
  return j;
}

// Follows one channel through three releases, the withdrawal of the last and two prunings. The
// steps depend on each other: the withdrawal creates the fourth release, 1.2.1, and the prunings
// count from there.
TEST_F(ChannelReleaseTest, WithdrawMovesPlayersForwardToThePreviousContentAndPruneKeepsWhatIsNamed) {
  // Different data gives a different pack and so a different hash, which lets p1, p2 and p3 stand
  // for the three contents. The hash is read back from the manifest just published.
  auto release = [&](const std::string& version, const std::string& data) {
    writeFile(tmp_ / "game/Cindral.vld", data);
    auto r = channel(publishArgs(version, {"base=" + tmp_ / "game"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return manifest().Payload.Packs[0].SHA256;
  };
  const std::string p1 = release("1.0.0", "one");
  const std::string p2 = release("1.1.0", "two");
  const std::string p3 = release("1.2.0", "three (bad)");
  const auto withdraw = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"withdraw",  "--key",      tmp_ / "keys/private_key.pem", "--channel",
                                  tmp_ / "ch", "--base-url", "https://updates.example"};
    a.insert(a.end(), extra.begin(), extra.end());
    return channel(a);
  };

  // Refusals change nothing: not the current release, not confirmed (no terminal answers), a lower version.
  const std::string before = readFile(tmp_ / "ch/channels/stable/game/game_manifest.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case names 1.1.0 while 1.2.0 is current. The second leaves out --yes, and with
  // nobody to answer the question that counts as a no. In the third, 1.1.5 is below 1.2.0, so
  // players on 1.2.0 would not move to it.
  const Case cases[] = {
      {{"--version", "1.1.0", "--yes"}, "only the current release can be withdrawn"},
      {{"--version", "1.2.0"}, "not confirmed: nothing was changed (--yes answers yes)"},
      {{"--version", "1.2.0", "--as-version", "1.1.5", "--yes"}, "--as-version 1.1.5 is not above the published 1.2.0"},
  };
  for (const auto& c : cases) {
    auto r = withdraw(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_EQ(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), before);
  }
  // A dry run needs no --yes because it writes nothing. It already tells the result: the content
  // of 1.1.0 comes back as 1.2.1, the withdrawn version with its last number raised by one.
  auto dry = withdraw({"--version", "1.2.0", "--dry-run", "--json"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  auto dj = jsonOf(dry);
  EXPECT_EQ(dj["data"]["restored"], "1.1.0");
  EXPECT_EQ(dj["data"]["version"], "1.2.1");
  EXPECT_EQ(dj["data"]["dryRun"], true);
  EXPECT_EQ(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), before);

  auto done = withdraw({"--version", "1.2.0", "--yes"});
  ASSERT_EQ(done.exitCode, 0) << done.err;
  GamePacksManifest m = manifest();
  EXPECT_EQ(m.Payload.Version, "1.2.1");
  EXPECT_EQ(m.Payload.Packs[0].SHA256, p2) << "the content of 1.1.0, under a version players move up to";
  // The restored content gets a new manifest with a new version, so it has to be signed again; the
  // old signature of 1.1.0 would not cover it.
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKey_)));
  // This first verify() also publishes launcher 1.0.0, which the status check at the end expects
  // to find.
  EXPECT_EQ(verify().exitCode, 0);

  // Prune keeping two releases: 1.2.0's bad pack and 1.0.0's go; 1.1.0's stays (named by 1.2.1).
  auto listed = channel({"prune", "--channel", tmp_ / "ch", "--keep", "2", "--dry-run", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  auto lj = jsonOf(listed);
  EXPECT_EQ(lj["data"]["files"], nlohmann::json::array({"packs/" + p1 + ".zip"}))
      << "kept: 1.2.0 and 1.2.1 name p3 and p2";
  EXPECT_TRUE(fs::exists(tmp_ / ("ch/packs/" + p1 + ".zip")));
  // Without --yes and without a terminal the question goes unanswered, so nothing may be deleted.
  // p3 is the pack to look at, since --keep 1 would remove it.
  auto unconfirmed = channel({"prune", "--channel", tmp_ / "ch", "--keep", "1"});
  EXPECT_EQ(unconfirmed.exitCode, 1);
  EXPECT_TRUE(fs::exists(tmp_ / ("ch/packs/" + p3 + ".zip")));
  // Now only 1.2.1 is kept. p1 and p3 go, while p2 stays although 1.1.0, which first brought it,
  // is no longer kept: what counts is whether a kept release names the file.
  auto pruned = channel({"prune", "--channel", tmp_ / "ch", "--keep", "1", "--yes"});
  ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_FALSE(fs::exists(tmp_ / ("ch/packs/" + p1 + ".zip")));
  EXPECT_FALSE(fs::exists(tmp_ / ("ch/packs/" + p3 + ".zip")));
  EXPECT_TRUE(fs::exists(tmp_ / ("ch/packs/" + p2 + ".zip"))) << "the current manifest's pack is never removed";
  EXPECT_EQ(verify().exitCode, 0);
  // Keeping no release at all is turned down with 2, unlike the refusals above, which exit with 1.
  EXPECT_EQ(channel({"prune", "--channel", tmp_ / "ch", "--keep", "0"}).exitCode, 2);

  // Status tells what is served and by which key.
  auto st = channel({"status", "--channel", tmp_ / "ch", "--json"});
  ASSERT_EQ(st.exitCode, 0) << st.err;
  auto sj = jsonOf(st);
  ASSERT_EQ(sj["data"]["channels"].size(), 1u);
  EXPECT_EQ(sj["data"]["channels"][0]["name"], "stable");
  EXPECT_EQ(sj["data"]["channels"][0]["game"]["version"], "1.2.1");
  // The short key name is the first 16 hex digits, that is 8 bytes, of the SHA-256 of the decoded
  // key. Hashing the base64 text instead would give another name.
  EXPECT_EQ(sj["data"]["channels"][0]["game"]["key"], "SHA256:" + sha256Hex(decodePublicKey(publicKey_)).substr(0, 16));
  EXPECT_EQ(sj["data"]["channels"][0]["launcher"]["version"], "1.0.0");
  auto text = channel({"status", "--channel", tmp_ / "ch"});
  EXPECT_TRUE(contains(text.out, "stable game: 1.2.1, 1 packs, ")) << text.out;
}

// Notes live in a signed file of their own, so the manifest's format does not depend on them. The
// test follows that file through a publish, a tampering and a later release that brings no notes.
TEST_F(ChannelReleaseTest, ReleaseNotesAreSignedBesideTheManifestWhichKeepsItsBytes) {
  // The quotes, line breaks and non-ASCII letter have to survive JSON escaping and signing, which
  // the comparison of the parsed notes with this file checks further down.
  writeFile(tmp_ / "notes.md", "# 1.1.0\n\n- Faster loading\n- Fixed the \"Ärger\" crash\n");
  ASSERT_EQ(channel(publishArgs("1.0.0", {"base=" + (tmp_ / "game")})).exitCode, 0);
  const std::string manifestPath = tmp_ / "ch/channels/stable/game/game_manifest.json";
  writeFile(tmp_ / "game/more.txt", "1.1.0");
  auto r = channel(publishArgs("1.1.0", {"base=" + (tmp_ / "game")}, {"--notes", tmp_ / "notes.md"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "release notes: ")) << r.out;

  // The manifest is what it would be without notes: launchers that know nothing of them read it as before.
  const std::string withNotes = readFile(manifestPath);
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(withNotes, m));
  EXPECT_EQ(withNotes.find("notes"), std::string::npos);
  ReleaseNotes notes;
  ASSERT_FALSE(parseReleaseNotes(readFile(tmp_ / "ch/channels/stable/game/release_notes.json"), notes));
  EXPECT_EQ(notes.Payload.Version, "1.1.0");
  EXPECT_EQ(notes.Payload.Notes, readFile(tmp_ / "notes.md"));
  EXPECT_FALSE(notes.Verify(decodePublicKey(publicKey_)));
  auto v = verify();
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_TRUE(contains(v.out, "release notes: for 1.1.0")) << v.out;

  // Changed notes no longer verify; notes left from an earlier version are named as not shown.
  const std::string notesPath = tmp_ / "ch/channels/stable/game/release_notes.json";
  const std::string good = readFile(notesPath);
  std::string bad = good;
  // Both words have six letters, so the file stays valid JSON of the same length and only the
  // signature can give the change away.
  bad.replace(bad.find("Faster"), 6, "Slower");
  writeFile(notesPath, bad);
  v = verifyOnly();
  EXPECT_NE(v.exitCode, 0);
  EXPECT_TRUE(contains(v.out + v.err, "release notes: signature invalid")) << v.out << v.err;
  // The signed notes are put back before the next publish, so that the later check sees valid
  // notes of an older version and not damaged ones.
  writeFile(notesPath, good);
  writeFile(tmp_ / "game/more.txt", "1.2.0");
  // No --notes this time, so the file for 1.1.0 stays where it is. verify mentions the mismatch
  // but still exits with 0, since old notes do not harm the release.
  ASSERT_EQ(channel(publishArgs("1.2.0", {"base=" + (tmp_ / "game")})).exitCode, 0);
  v = verifyOnly();
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_TRUE(contains(v.out, "release notes are for 1.1.0, not the published 1.2.0")) << v.out;

  // Notes that are not text are refused before anything is published.
  struct Case {
    const char* name;
    std::string content;
    const char* want;
  };
  // The binary case is split into two literals because a hex escape takes in every hex digit after
  // it, and the E would be read as part of \x7f. The length 6 counts 7f, the three letters, 02 and
  // 01. The long case is 40 * 1024 = 40960 characters.
  const Case cases[] = {
      {"empty", "", "release notes are empty"},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       "control character"},
      {"too long", std::string(40 * 1024, 'a'), "at most"},
  };
  const std::string before = readFile(manifestPath);
  for (const auto& c : cases) {
    writeFile(tmp_ / "bad-notes", c.content);
    r = channel(publishArgs("1.3.0", {"base=" + (tmp_ / "game")}, {"--notes", tmp_ / "bad-notes"}));
    EXPECT_NE(r.exitCode, 0) << c.name;
    EXPECT_TRUE(contains(r.err, c.want)) << c.name << ": " << r.err;
    // Earlier cases must not have moved the manifest either, since all three compare with the same
    // copy taken before the loop.
    EXPECT_EQ(readFile(manifestPath), before) << c.name;
  }
}

// Scripts read the --json output, so it must keep one shape for success, refusal and even
// arguments that the tool does not know.
TEST_F(ChannelReleaseTest, EveryCommandAnswersWithOneJsonObject) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  };
  const Case cases[] = {
      {{"keygen", tmp_ / "k2"}, true},
      {publishArgs("1.0.0", {"base=" + tmp_ / "game"}, {"--dry-run"}), true},
      {publishArgs("1.0.0", {"base=" + tmp_ / "missing"}), false},
      {{"verify", "--public-key", "short", tmp_ / "x.json"}, false},
      {{"status", "--channel", tmp_ / "nowhere"}, false},
      {{"publish-game", "--bogus"}, false},
  };
  // Taken by copy because --json is added to it and the table is const. It goes at the end, so
  // args[0] remains the command name that the answer must repeat.
  for (auto c : cases) {
    c.args.push_back("--json");
    auto r = channel(c.args);
    auto j = jsonOf(r);
    EXPECT_EQ(j["ok"], c.ok) << r.out;
    EXPECT_EQ(j["command"], c.args[0]);
    // The error text must be empty exactly when `ok` is true, so a reader may rely on either of
    // the two.
    EXPECT_EQ(j["error"].get<std::string>().empty(), c.ok) << r.out;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "ch")) << "a dry run leaves nothing";
}

TEST_F(ChannelReleaseTest, LaunchersPerPlatformBesideThePathEarlierLaunchersReadWithTheUpdater) {
  writeFile(tmp_ / "win/vessa-launcher.exe", "windows launcher");
  writeFile(tmp_ / "win/updater.exe", "windows updater");
  writeFile(tmp_ / "linux/vessa-launcher", "linux launcher");
  auto launcher = [&](const std::string& version, std::vector<std::string> extra) {
    std::vector<std::string> a = {"publish-launcher",
                                  "--key",
                                  tmp_ / "keys/private_key.pem",
                                  "--channel",
                                  tmp_ / "ch",
                                  "--base-url",
                                  "https://updates.example",
                                  "--version",
                                  version,
                                  "--no-version-check"};
    a.insert(a.end(), extra.begin(), extra.end());
    return channel(a);
  };
  auto win = launcher("1.1.0", {"--platform", "windows", "--launcher", tmp_ / "win/vessa-launcher.exe", "--updater",
                                tmp_ / "win/updater.exe"});
  ASSERT_EQ(win.exitCode, 0) << win.err;
  auto lin = launcher("1.1.0", {"--platform", "linux", "--launcher", tmp_ / "linux/vessa-launcher"});
  ASSERT_EQ(lin.exitCode, 0) << lin.err;
  // macos is not a platform the tool accepts; the launcher file itself exists, so the name is the
  // reason for the refusal.
  EXPECT_EQ(launcher("1.1.0", {"--platform", "macos", "--launcher", tmp_ / "linux/vessa-launcher"}).exitCode, 1);

  // The path earlier launchers read holds the Windows manifest byte for byte, and their reader takes it.
  const std::string legacy = readFile(tmp_ / "ch/channels/stable/launcher/latest.json");
  EXPECT_EQ(legacy, readFile(tmp_ / "ch/channels/stable/launcher/windows/latest.json"));
  MiniManifest m;
  ASSERT_FALSE(parseMiniManifest(legacy, m));
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKey_)));
  EXPECT_EQ(m.Payload.LauncherSHA256, sha256Hex("windows launcher"));
  EXPECT_EQ(m.Payload.UpdaterSHA256, sha256Hex("windows updater"));
  // Programs are stored in a folder named for the SHA-256 of their bytes, with their plain file
  // name inside. The expected hash can be taken from the literal because the file holds exactly
  // that text.
  EXPECT_EQ(m.Payload.UpdaterURL, "https://updates.example/launcher/" + sha256Hex("windows updater") + "/updater.exe");
  EXPECT_EQ(readFile(tmp_ / ("ch/launcher/" + sha256Hex("windows updater") + "/updater.exe")), "windows updater");
  MiniManifest l;
  ASSERT_FALSE(parseMiniManifest(readFile(tmp_ / "ch/channels/stable/launcher/linux/latest.json"), l));
  EXPECT_EQ(l.Payload.LauncherSHA256, sha256Hex("linux launcher"));
  // The Linux publish gave no --updater, and its manifest must leave the field empty instead of
  // naming the Windows program.
  EXPECT_TRUE(l.Payload.UpdaterURL.empty());

  ASSERT_EQ(channel(publishArgs("1.0.0", {"base=" + tmp_ / "game"})).exitCode, 0);
  // verifyOnly is enough, as the launchers are already there, and one call reports both platforms.
  auto v = verifyOnly();
  EXPECT_EQ(v.exitCode, 0) << v.out;
  EXPECT_TRUE(contains(v.out, "launcher manifest (linux): version 1.1.0")) << v.out;
  EXPECT_TRUE(contains(v.out, "launcher manifest (windows): version 1.1.0")) << v.out;
  // The updater is a program a kept release names: prune leaves it.
  ASSERT_EQ(channel({"prune", "--channel", tmp_ / "ch", "--keep", "1", "--yes"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(tmp_ / ("ch/launcher/" + sha256Hex("windows updater") + "/updater.exe")));
  EXPECT_TRUE(fs::exists(tmp_ / ("ch/launcher/" + sha256Hex("linux launcher") + "/vessa-launcher")));

  auto st = channel({"status", "--channel", tmp_ / "ch", "--json"});
  auto sj = jsonOf(st)["data"]["channels"][0];
  EXPECT_EQ(sj["launcher"]["version"], "1.1.0");
  EXPECT_EQ(sj["launcher"]["updater"], true);
  // Linux comes first although Windows was published first, so the indexes below rely on the order
  // in which status lists platforms and not on the order of publishing.
  ASSERT_EQ(sj["platforms"].size(), 2u) << st.out;
  EXPECT_EQ(sj["platforms"][0]["platform"], "linux");
  EXPECT_EQ(sj["platforms"][0]["key"], "SHA256:" + sha256Hex(decodePublicKey(publicKey_)).substr(0, 16));
  EXPECT_EQ(sj["platforms"][1]["platform"], "windows");
}

}  // namespace
}  // namespace vessa
