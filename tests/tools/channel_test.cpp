/*
 * Runs the channel tool as a real child process and judges it by its exit code, its printed text
 * and the files it leaves on disk. The fixture makes a key pair and small source folders in a
 * temporary folder; a test then publishes into `ch` below it, reads the manifests back with the
 * launcher's own parsers, and checks hashes, signatures and archive contents independently of the
 * tool. Damage tests first publish a sound channel, copy it once per case, break the copy and look
 * for the expected finding from `verify`. Server and kill tests need the program alive beside
 * them, so they use `test::Process` with a log file instead of the blocking `channel` helper.
 * Table rows are matched on parts of messages, so rewording the tool's output can fail tests here.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "base/json_writer.h"
#include "base/text_util.h"
#include "core/app/app.h"
#include "core/install/zip_local_header.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "core/trust/ed25519.h"
#include "core/trust/file_index.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/zip_builder.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Takes the arguments by value because the program path is inserted in front of them; the caller's
// vector stays as it was. The result holds the exit code and output, so this returns after the
// program has ended and cannot be used for a server that keeps running.
test::ProcessResult channel(std::vector<std::string> args) {
  args.insert(args.begin(), VESSA_CHANNEL_BIN);
  return test::runProcess(args);
}

// Every file below `dir` with its content, and every folder (content "/"): a channel folder as a reader sees it.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // A missing folder gives an empty map, the same as an existing empty one. Tests that care about
  // the difference ask `fs::exists` themselves.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Keys are relative to `dir`, and the map sorts them, so two snapshots compare with ==
    // whatever order the file system lists entries in. Folders are recorded too, so an empty
    // folder left behind by a failed publish shows up as a difference.
    const std::string rel = fs::relative(e.path(), dir).string();
    out[rel] = e.is_directory() ? "/" : readFile(e.path());
  }
  return out;
}

// Polls `done` until it holds; false once `limit` has passed (a bound for a hung program, not a timing).
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // The steady clock is used so that a change of the system time neither cuts the wait short nor
  // stretches it. The condition is tested before the deadline, so one that already holds returns
  // true even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A program left running beside the test with its output in `log`.
test::ProcessOptions logTo(const std::string& log) {
  test::ProcessOptions o;
  o.logPath = log;
  return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Name, Unix mode and size of every entry, in archive order.
struct ZipEntry {
  std::string name;
  // The upper half of the entry's external attributes: file type bits together with permission
  // bits, such as 0100755 for an executable regular file. Callers mask with S_IFMT or 07777 when
  // they want one part.
  unsigned mode;
};
std::vector<ZipEntry> zipEntries(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. An archive
  // that cannot be opened is recorded as a failure here and the caller goes on with an empty list.
  EXPECT_NE(z, nullptr) << path;
  std::vector<ZipEntry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_uint8_t os = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &attrs);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    // Archives made for Unix keep the file mode in the high 16 bits of the attributes, hence the
    // shift and the check of the system byte before it. The name is copied into a std::string at
    // this point, since libzip's pointer is not valid once the archive is closed.
    out.push_back({zip_get_name(z, static_cast<zip_uint64_t>(i), 0), attrs >> 16});
  }
  // Closes the archive without writing anything back, which suits a handle opened for reading.
  zip_discard(z);
  return out;
}

// Google Test builds a new fixture object for each test, so keys, source folders and channel are
// not shared and the tests can run in any order. Two conventions hold throughout: the private key
// is `keys/private_key.pem` and the channel is `ch`, which SetUp does not create, so a test can
// check that a refused command left it absent.
class ChannelTest : public ::testing::Test {
 protected:
  // A key pair made by the tool itself, and a game folder with an executable, a nested folder and data:
  // a game the launcher's health check accepts, which the tool requires of every release.
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a broken keygen is reported
    // once here and not as a string of unrelated errors about missing keys.
    auto r = channel({"keygen", tmp_ / "keys"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    publicKeyText_ = r.out.substr(0, r.out.find('\n'));
    writeFile(tmp_ / "game/main.exe", "#!/bin/sh\necho game\n");
    // The mode matters beyond this folder: it is stored in the pack, and the publishing test
    // expects 0755 back from the archive entry of `main.exe`.
    fs::permissions(tmp_ / "game/main.exe", fs::perms(0755));
    writeFile(tmp_ / "game/Main.dll", "dll");
    writeFile(tmp_ / "game/Cindral.vld", "vld");
    writeFile(tmp_ / "game/data/b.txt", "b");
    writeFile(tmp_ / "game/data/a.txt", "a");
    // Ten thousand equal bytes shrink well under deflate. The index test relies on this to see a
    // deflated entry, so replacing the content with something incompressible would break it.
    writeFile(tmp_ / "maps/m1.map", std::string(10000, 'm'));
  }

  test::ProcessResult publishGame(const std::string& base, const std::string& version = "1.4.0",
                                  std::vector<std::string> extra = {}) {
    // The pack order is relied on by the tests: `base` becomes Packs[0] and `maps` becomes
    // Packs[1] in the manifest. In the pack arguments `/` binds tighter than `+`, so the path is
    // joined first and the text is put around it; what follows the last colon, `data/maps`, is the
    // target folder inside the game.
    std::vector<std::string> args = {"publish-game",
                                     "--key",
                                     tmp_ / "keys/private_key.pem",
                                     "--channel",
                                     tmp_ / "ch",
                                     "--base-url",
                                     base,
                                     "--version",
                                     version,
                                     "--pack",
                                     "base=" + tmp_ / "game",
                                     "--pack",
                                     "maps=" + tmp_ / "maps" + ":data/maps"};
    // Extra options go at the end, after the fixed ones, so a test can add a flag such as
    // --allow-downgrade without restating the whole command.
    args.insert(args.end(), extra.begin(), extra.end());
    return channel(args);
  }

  test::ProcessResult publishLauncher(const std::string& version, const std::string& file,
                                      std::vector<std::string> extra = {}) {
    // The tool compares the given version with what the launcher program reports, unless
    // --no-version-check is among the extra options. Tests that publish the real launcher
    // therefore pass `kLauncherVersion`, and those with an invented version or a file that cannot
    // run here pass the flag.
    std::vector<std::string> args = {"publish-launcher",
                                     "--key",
                                     tmp_ / "keys/private_key.pem",
                                     "--channel",
                                     tmp_ / "ch",
                                     "--base-url",
                                     "https://updates.example",
                                     "--version",
                                     version,
                                     "--launcher",
                                     file};
    args.insert(args.end(), extra.begin(), extra.end());
    return channel(args);
  }

  test::ProcessResult verifyChannel(const std::string& dir, const std::string& key) {
    // The `verify` command takes either a channel folder, as here, or a single manifest file, as
    // some tests pass directly. Problems found in a folder are listed on standard output, with a
    // summary on standard error.
    return channel({"verify", "--public-key", key, dir});
  }

  test::TempDir tmp_;
  std::string publicKeyText_;
};

TEST_F(ChannelTest, KeygenPrintsOnlyThePublicKeyAndProtectsThePrivateOne) {
  // An Ed25519 public key has 32 bytes. Base64 turns each group of three bytes into four
  // characters and pads the last group, so 32 bytes need 11 groups, which is 44 characters.
  EXPECT_EQ(publicKeyText_.size(), 44u);
  EXPECT_EQ(decodePublicKey(publicKeyText_).size(), 32u);
  EXPECT_EQ(trimSpace(readFile(tmp_ / "keys/public_key.txt")), publicKeyText_);
  // The word `struct` is needed because `stat` is also the name of the function called on the next
  // line.
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "keys/private_key.pem").c_str(), &st), 0);
  // The mask drops the file type bits, leaving owner read and write and nothing for group or
  // others. An exact comparison also fails if the owner were given execute permission.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = readFile(tmp_ / "keys/private_key.pem");
  EXPECT_NE(pem.find("PRIVATE KEY"), std::string::npos);

  // A second keygen into the same folder refuses and leaves the key as it was.
  auto again = channel({"keygen", tmp_ / "keys"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("file exists"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(tmp_ / "keys/private_key.pem"), pem);
}

TEST_F(ChannelTest, PublishGameWritesHashNamedPacksAndASignedManifest) {
  auto r = publishGame("https://updates.example:8443/");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  GamePacksManifest m;
  // The parsers and `Verify` return an error that converts to true when something went wrong, so
  // ASSERT_FALSE and EXPECT_FALSE mean success here and in the later tests.
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKeyText_)));
  EXPECT_EQ(m.Payload.Version, "1.4.0");
  ASSERT_EQ(m.Payload.Packs.size(), 2u);
  // Four facts have to agree for a pack: the file name, the hash in the manifest, the hash of the
  // bytes on disk, and the recorded size. Since the name comes from the content, a changed pack
  // gets a new address and the old file can stay beside it.
  for (const auto& p : m.Payload.Packs) {
    const std::string file = tmp_ / ("ch/packs/" + p.SHA256 + ".zip");
    EXPECT_EQ(p.URL, "https://updates.example:8443/packs/" + p.SHA256 + ".zip");
    EXPECT_EQ(fileSHA256Hex(file).value, p.SHA256);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), p.Size);
    EXPECT_EQ(p.Format, "zip");
  }
  EXPECT_EQ(m.Payload.Packs[1].TargetDir, "data/maps");

  // Sorted entries, folders included, permission bits kept (the executable stays executable).
  auto entries = zipEntries(tmp_ / ("ch/packs/" + m.Payload.Packs[0].SHA256 + ".zip"));
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // The order is by byte value, so capital letters come before small ones, and a folder with its
  // trailing slash comes before what it contains. A fixed order is part of what makes the same
  // input give the same archive and so the same hash. The indexes 2 and 5 used below refer to this
  // list.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Cindral.vld", "Main.dll", "data/", "data/a.txt", "data/b.txt", "main.exe"}));
  EXPECT_EQ(entries[5].mode, static_cast<unsigned>(S_IFREG | 0755));
  // Just the type of the folder entry is compared, unlike the executable above, whose permission
  // bits are checked as well.
  EXPECT_EQ(entries[2].mode & S_IFMT, static_cast<unsigned>(S_IFDIR));

  // Publishing unchanged folders again gives the same packs, so players download nothing new.
  const std::string firstHash = m.Payload.Packs[0].SHA256;
  ASSERT_EQ(publishGame("https://updates.example:8443").exitCode, 0);
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  EXPECT_EQ(m.Payload.Packs[0].SHA256, firstHash);

  auto verified =
      channel({"verify", "--public-key", publicKeyText_, tmp_ / "ch/channels/stable/game/game_manifest.json"});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  EXPECT_NE(verified.out.find("pack maps"), std::string::npos);
}

TEST_F(ChannelTest, PublishLauncherAndVerifyRefusesATamperedManifest) {
  // The space in the file name is there to show two treatments of one name: the address carries it
  // as `%20`, while the file on disk keeps the plain space. The content is not a program, so the
  // command below needs --no-version-check.
  writeFile(tmp_ / "build/vessa launcher", "new launcher bytes");
  auto r = channel({"publish-launcher", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                    "https://updates.example", "--version", "1.2.0", "--min-version", "1.0.0", "--launcher",
                    tmp_ / "build/vessa launcher", "--no-version-check"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string manifest = tmp_ / "ch/channels/stable/launcher/latest.json";
  MiniManifest m;
  ASSERT_FALSE(parseMiniManifest(readFile(manifest), m));
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKeyText_)));
  const std::string sha = sha256Hex("new launcher bytes");
  EXPECT_EQ(m.Payload.LauncherSHA256, sha);
  EXPECT_EQ(m.Payload.LauncherURL, "https://updates.example/launcher/" + sha + "/vessa%20launcher");
  EXPECT_EQ(readFile(tmp_ / ("ch/launcher/" + sha + "/vessa launcher")), "new launcher bytes");

  std::string text = readFile(manifest);
  // The replacement has the same length and the JSON stays well formed, so parsing still succeeds
  // and what must catch the edit is the signature.
  text.replace(text.find("1.2.0"), 5, "9.9.9");
  writeFile(manifest, text);
  auto v = channel({"verify", "--public-key", publicKeyText_, manifest});
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_NE(v.err.find("manifest signature invalid: invalid manifest signature"), std::string::npos) << v.err;
}

TEST_F(ChannelTest, RefusesBadArgumentsWithoutWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    // In this table 2 goes with a pack target that leaves the game folder and with an unknown
    // command; the remaining rows are commands that can be read but whose values or files are
    // refused, and those give 1.
    int code;
    std::string err;
  };
  const std::string key = tmp_ / "keys/private_key.pem";
  const std::string ch = tmp_ / "ch";
  const std::string game = "base=" + tmp_ / "game";
  // Builds the argument list without running anything, so the table can hold complete command
  // lines. It names a single pack, and a row can add a second one through `extra`.
  auto pub = [&](const std::string& base, const std::string& version, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"publish-game", "--key",     key,     "--channel", ch,  "--base-url",
                                  base,           "--version", version, "--pack",    game};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The address rows cover a rule with two halves: plain http on a loopback address is refused
  // with a hint at --allow-http, and giving that flag for any other host is refused as well. The
  // version rows insist on three plain numbers, so `1.2`, `v1.2.3` and `1.2.3-rc1` fail alike. A
  // minimum version may not exceed the published one: 1.2.0 against 1.0.0 is an error.
  const Case cases[] = {
      {pub("https://h", "1.0.0", {"--pack", "maps=" + tmp_ / "maps:../outside"}), 2, "leaves the game folder"},
      {pub("https://h", " "), 1, "--version must be MAJOR.MINOR.PATCH, like 1.4.0: \" \""},
      {pub("https://h", "not a version"), 1, "--version must be MAJOR.MINOR.PATCH, like 1.4.0: \"not a version\""},
      {pub("https://h", "1.2"), 1, "--version must be MAJOR.MINOR.PATCH"},
      {pub("https://h", "v1.2.3"), 1, "--version must be MAJOR.MINOR.PATCH"},
      {pub("https://h", "1.2.3-rc1"), 1, "--version must be MAJOR.MINOR.PATCH"},
      {pub("https://h", "1.0.0", {"--min-version", "1.0"}), 1, "--min-version must be MAJOR.MINOR.PATCH"},
      {pub("https://h", "1.0.0", {"--min-version", "1.2.0"}), 1, "--min-version 1.2.0 is above --version 1.0.0"},
      {pub("http://updates.example", "1.0.0"), 1, "--base-url must be https: http://updates.example"},
      {pub("http://127.0.0.1:8080", "1.0.0"), 1, "--allow-http is for a loopback test"},
      {pub("http://updates.example", "1.0.0", {"--allow-http"}), 1, "--allow-http is only for a loopback address"},
      {pub("ftp://updates.example", "1.0.0"), 1, "--base-url must be an https:// address"},
      {pub("https://", "1.0.0"), 1, "--base-url has no host"},
      {pub("https://h/x?y=1", "1.0.0"), 1, "must not carry a query"},
      {pub("https://h", "1.0.0", {"--pack", "maps=" + tmp_ / "missing"}), 1, "not a folder"},
      {{"publish-game", "--key", tmp_ / "game/Main.dll", "--channel", ch, "--base-url", "https://h", "--version",
        "1.0.0", "--pack", game},
       1,
       "private key"},
      {{"publish-launcher", "--key", key, "--channel", ch, "--base-url", "https://h", "--version", "1.0.0",
        "--min-version", "2.0.0", "--launcher", VESSA_LAUNCHER_BIN},
       1,
       "--min-version 2.0.0 is above --version 1.0.0"},
      {{"verify", "--public-key", "short", tmp_ / "x.json"}, 1, "44 characters"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    auto r = channel(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.err << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
  }
  // One check after the loop covers the whole table, because the rows share this folder and
  // nothing in the test creates it. A row that wrote anything there before being refused would
  // leave it behind.
  EXPECT_FALSE(fs::exists(ch)) << "a refused publish writes nothing";
}

TEST_F(ChannelTest, HelpForTheToolAndEachCommandAndUsageOnAMistake) {
  auto top = channel({"--help"});
  EXPECT_EQ(top.exitCode, 0);
  for (const std::string cmd : {"keygen", "publish-game", "publish-launcher", "verify", "serve"}) {
    // The spaces around the name match its place in the indented command list and keep it from
    // being satisfied by a longer word, such as a name followed by more letters.
    EXPECT_TRUE(contains(top.out, "  " + cmd + " ")) << top.out;
    // Both spellings of asking for help, `CMD --help` and `help CMD`, have to exit with 0 and
    // print to standard output. Mistakes, tested below, print to standard error and exit with 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{cmd, "--help"}, std::vector<std::string>{"help", cmd}}) {
      auto r = channel(args);
      EXPECT_EQ(r.exitCode, 0) << cmd << ": " << r.err;
      EXPECT_TRUE(contains(r.out, "usage: vessa-channel " + cmd)) << r.out;
      EXPECT_TRUE(contains(r.out, "options:\n")) << r.out;
      EXPECT_TRUE(contains(r.out, "example:\n  vessa-channel " + cmd + " ")) << r.out;
    }
  }
  auto pg = channel({"publish-game", "--help"});
  EXPECT_TRUE(contains(pg.out, "--allow-downgrade")) << pg.out;

  // A mistake names itself and shows that command's usage, not the whole tool's.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string usage;
  };
  // Options belong to a command: --pack is known to `publish-game` but is an unknown option for
  // `publish-launcher`. The `serve` row names a certificate and a key that the test does not make,
  // so the port has to be refused before those files matter; 99999 is above 65535, the highest TCP
  // port.
  const Case cases[] = {
      {{"publish-game", "--bogus"}, "vessa-channel publish-game: unknown option --bogus", "publish-game --key FILE"},
      {{"publish-launcher", "--pack", "x=y"}, "unknown option --pack", "publish-launcher --key FILE"},
      {{"verify", "--public-key"}, "--public-key needs a value", "verify --public-key KEY MANIFEST_FILE"},
      {{"verify", tmp_.path()},
       "needs --public-key, or --game-key and --launcher-key",
       "verify --public-key KEY MANIFEST_FILE"},
      {{"serve", tmp_.path(), "--cert", "c", "--key", "k", "--port", "99999"},
       "--port must be 1-65535",
       "serve DIR --cert"},
      {{"keygen", "--force", tmp_ / "k2"}, "unknown option --force", "keygen DIR"},
  };
  for (const auto& c : cases) {
    auto r = channel(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_TRUE(contains(r.err, "usage: vessa-channel " + c.usage)) << r.err;
    EXPECT_FALSE(contains(r.err, "commands:")) << r.err;
  }
  // The folder was named on the command line next to an unknown option, so its absence shows that
  // arguments are checked before keygen writes anything.
  EXPECT_FALSE(fs::exists(tmp_ / "k2"));
}

TEST_F(ChannelTest, RepublishingMovesOnlyUpUnlessAllowed) {
  ASSERT_EQ(publishGame("https://updates.example").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  // Taken once both halves of the channel are published. The unchanged republish and the three
  // refusals below are all compared with this one state.
  const auto before = snapshot(tmp_ / "ch");

  // The very same release again changes nothing and is no error (a retried upload script).
  auto same = publishGame("https://updates.example");
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_TRUE(contains(same.out, "(unchanged)")) << same.out;
  EXPECT_EQ(snapshot(tmp_ / "ch"), before);

  // Changed after the unchanged republish has been checked. Without this edit the 1.4.0 row below
  // would again be the very same release and would succeed, where it is meant to show a used
  // version with different content.
  writeFile(tmp_ / "game/Main.dll", "changed dll");
  struct Case {
    // A function and not a result, so that a publish runs inside the loop, where the snapshot
    // after it can be tied to its row. Stored results would all be produced while the table is
    // built.
    std::function<test::ProcessResult()> run;
    std::string err;
  };
  const Case cases[] = {
      {[&] { return publishGame("https://updates.example", "1.3.9"); },
       "--version 1.3.9 is lower than the published 1.4.0: installs that have 1.4.0 would not take it; to revert, "
       "publish a higher version with the old content"},
      {[&] { return publishGame("https://updates.example", "1.4.0"); },
       "--version 1.4.0 is already published with other content"},
      {[&] { return publishLauncher("0.9.0", VESSA_LAUNCHER_BIN, {"--no-version-check"}); },
       "--version 0.9.0 is lower than the published " + std::string(kLauncherVersion)},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_EQ(snapshot(tmp_ / "ch"), before) << "a refused publish leaves the channel as it was: " << c.err;
  }

  // The edited game is accepted once its version rises to 1.4.1. That raises the bar for the next
  // step: 1.3.9 is now below the published version and passes because of --allow-downgrade alone.
  ASSERT_EQ(publishGame("https://updates.example", "1.4.1").exitCode, 0);
  auto back = publishGame("https://updates.example", "1.3.9", {"--allow-downgrade"});
  ASSERT_EQ(back.exitCode, 0) << back.err;
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  EXPECT_EQ(m.Payload.Version, "1.3.9");
}

TEST_F(ChannelTest, WarnsWhenThePublishedLauncherCarriesItsSymbols) {
  // Asks the shell for the program's path and gives an empty string when it is not installed,
  // which the callers use as the test for whether a tool is present.
  auto which = [](const std::string& program) {
    return trimSpace(test::runProcess({"/bin/sh", "-c", "command -v " + program}).out);
  };
  // The launcher of this build has its symbols and debug information; a release strips them.
  struct Case {
    std::string file;
    bool warns;
  };
  std::vector<Case> cases = {{VESSA_LAUNCHER_BIN, true}};
  // objcopy does not create the folder of its output file, so the folder has to exist before the
  // two calls below.
  fs::create_directories(tmp_ / "bin");
  const std::string objcopy = which("objcopy");
  ASSERT_FALSE(objcopy.empty()) << "binutils' objcopy is missing";
  ASSERT_EQ(test::runProcess({objcopy, "--strip-all", VESSA_LAUNCHER_BIN, tmp_ / "bin/stripped"}).exitCode, 0);
  cases.push_back({tmp_ / "bin/stripped", false});
  // Removing the debug information still leaves the symbol table in the file, so this copy has to
  // be warned about. It keeps the check from looking at debug sections alone.
  ASSERT_EQ(test::runProcess({objcopy, "--strip-debug", VESSA_LAUNCHER_BIN, tmp_ / "bin/symbols-only"}).exitCode, 0);
  cases.push_back({tmp_ / "bin/symbols-only", true});
  // Windows programs: the COFF symbol table MinGW links in, and DWARF sections under long names.
  const std::string gcc = which("x86_64-w64-mingw32-gcc"), strip = which("x86_64-w64-mingw32-strip");
  if (!gcc.empty() && !strip.empty()) {
    writeFile(tmp_ / "bin/main.c", "int main(void) { return 0; }\n");
    ASSERT_EQ(test::runProcess({gcc, "-g", "-o", tmp_ / "bin/debug.exe", tmp_ / "bin/main.c"}).exitCode, 0);
    // With -o the stripped program goes to a new file and `debug.exe` keeps its symbols, so one
    // compilation supplies both a row that warns and one that does not.
    ASSERT_EQ(test::runProcess({strip, "-o", tmp_ / "bin/release.exe", tmp_ / "bin/debug.exe"}).exitCode, 0);
    cases.push_back({tmp_ / "bin/debug.exe", true});
    cases.push_back({tmp_ / "bin/release.exe", false});
  }
  for (const auto& c : cases) {
    // The files are published one after another under the same version. Starting from no channel
    // makes each a first publish and not a second one with other content under a used version.
    fs::remove_all(tmp_ / "ch");
    auto r = publishLauncher(kLauncherVersion, c.file, {"--no-version-check"});
    ASSERT_EQ(r.exitCode, 0) << c.file << ": " << r.err << "; published all the same";
    // Compares two truth values, so a missing warning and an unwanted one both fail. The exit code
    // was already required to be 0: symbols lead to a warning, not to a refusal.
    EXPECT_EQ(contains(r.out, "warning: the launcher still carries its symbols and debug information ("), c.warns)
        << c.file << ": " << r.out;
    EXPECT_TRUE(contains(r.out, "launcher: " + std::to_string(fs::file_size(c.file)) + " bytes")) << r.out;
  }
  // GTEST_SKIP leaves the test function at once, so it stands after the loop. The rows that need
  // no MinGW tools have been checked by then, and the report still shows that the others were left
  // out.
  if (gcc.empty() || strip.empty()) GTEST_SKIP() << "no MinGW-w64 tools: Windows programs were not looked into";
}

TEST_F(ChannelTest, LauncherVersionMustBeWhatTheProgramSays) {
  const std::string v = kLauncherVersion;
  writeFile(tmp_ / "notes.txt", "not a program");
  struct Case {
    std::string file;
    std::string version;
    std::string err;  // empty: published
  };
  // The first two rows publish one and the same program, so the claimed version decides between
  // success and refusal. The text file shows the third outcome, where no version can be learned
  // from the file at all.
  std::vector<Case> cases = {
      {VESSA_LAUNCHER_BIN, v, ""},
      {VESSA_LAUNCHER_BIN, "9.9.9",
       "the launcher program says it is version " + v +
           ", but --version is 9.9.9: every launcher would replace itself with it again at each start"},
      {tmp_ / "notes.txt", "9.9.9", "neither a Windows program nor a program this system can run"},
  };
  // Windows programs cannot run here; their version record is read instead. They are built from the
  // launcher's own resource script, so a record that drifts from the launcher's version fails here.
  auto which = [](const std::string& program) {
    return trimSpace(test::runProcess({"/bin/sh", "-c", "command -v " + program}).out);
  };
  const std::string gcc = which("x86_64-w64-mingw32-gcc");
  const std::string windres = which("x86_64-w64-mingw32-windres");
  const bool cross = !gcc.empty() && !windres.empty();
  if (cross) {
    writeFile(tmp_ / "win/main.c", "int main(void) { return 0; }\n");
    // windres runs with the resource folder as its working folder, which is what lets the script
    // be named without a path and `-I.` find the files it includes. The generated headers come
    // from a second include folder.
    auto res = test::runProcess({windres, "-I.", "-I", VESSA_WINDOWS_RESOURCES_GENERATED, "vessa-launcher.rc", "-O",
                                 "coff", "-o", tmp_ / "win/launcher.res"},
                                VESSA_WINDOWS_RESOURCES_DIR);
    ASSERT_EQ(res.exitCode, 0) << res.err;
    for (const auto& [exe, extra] : {std::pair<std::string, std::string>{"with.exe", tmp_ / "win/launcher.res"},
                                     std::pair<std::string, std::string>{"without.exe", ""}}) {
      std::vector<std::string> cc = {gcc, "-o", tmp_ / ("win/" + exe), tmp_ / "win/main.c"};
      if (!extra.empty()) cc.push_back(extra);
      auto r = test::runProcess(cc);
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Keeps the first 1024 bytes of a sound program, so the start of the file still looks right
    // while what it refers to further on is gone. The row for it expects an error that begins with
    // the file name and leaves the exact reason open.
    writeFile(tmp_ / "win/cut.exe", readFile(tmp_ / "win/with.exe").substr(0, 1024));
    cases.push_back({tmp_ / "win/with.exe", v, ""});
    cases.push_back({tmp_ / "win/with.exe", "9.9.9", "the launcher program says it is version " + v});
    cases.push_back({tmp_ / "win/without.exe", v, "without.exe: carries no resources"});
    cases.push_back({tmp_ / "win/cut.exe", v, "cut.exe: "});
  }
  for (const auto& c : cases) {
    // Needed for the check at the end of the loop: a launcher published by an earlier row would
    // still be in `ch/launcher` and make a correct refusal look as if something had been copied.
    fs::remove_all(tmp_ / "ch");
    auto r = publishLauncher(c.version, c.file);
    if (c.err.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.file;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_FALSE(fs::exists(tmp_ / "ch/launcher")) << "refused before anything is copied";
  }
  if (!cross) GTEST_SKIP() << "no MinGW-w64 cross compiler: the Windows version record was not tested";
}

// Signs `payload` with the test's private key and writes it as the channel's game manifest.
void writeSignedGameManifest(const std::string& keyFile, const GamePacksPayload& payload, const std::string& path) {
  // The signature covers the canonical form of the payload and not the JSON text written to disk,
  // so layout and line breaks of the file do not affect it. That is also why the payload is signed
  // before the document is written out.
  auto seed = ed25519SeedFromPem(readFile(keyFile));
  ASSERT_FALSE(seed.err);
  GamePacksManifest m;
  m.Payload = payload;
  auto sig = ed25519Sign(seed.value, canonicalPayload(payload));
  ASSERT_FALSE(sig.err);
  m.Signature = base64Encode(sig.value);
  JsonWriter w(2);
  writeJson(w, m);
  writeFile(path, w.str());
}

TEST_F(ChannelTest, VerifyChannelReportsEveryFileTheLauncherWouldRefuse) {
  ASSERT_EQ(publishGame("https://updates.example").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  // The undamaged channel has to pass first. Otherwise a case below could exit with 1 for a reason
  // that has nothing to do with its damage.
  auto good = verifyChannel(tmp_ / "ch", publicKeyText_);
  ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_TRUE(contains(good.out, "game manifest: version 1.4.0, 2 packs")) << good.out;
  EXPECT_TRUE(contains(good.out, "no problems found")) << good.out;

  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  const std::string mapsZip = "packs/" + m.Payload.Packs[1].SHA256 + ".zip";
  // A second valid key pair from the tool, so the wrong key has the right length and form and
  // fails at the signatures, not while it is being read.
  auto otherKey = channel({"keygen", tmp_ / "other-keys"});
  ASSERT_EQ(otherKey.exitCode, 0);
  const std::string wrongKey = trimSpace(otherKey.out);

  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> damage;
    std::vector<std::string> findings;  // each expected at the start of its own line
    // Empty stands for the fixture's own public key, which the loop fills in; the row for the
    // wrong key is the one that sets it.
    std::string key;
  };
  // The rows reach successive checks by leaving the earlier ones satisfied. An appended byte is
  // reported as a size; a changed byte of equal length gets past the size and is reported as a
  // hash; a pack with correct size, hash and signature is stopped by its entry names. A row with
  // several findings shows that checking goes on after the first problem.
  const std::vector<Case> cases = {
      {"missing pack", [&](const std::string& d) { fs::remove(d + "/" + mapsZip); }, {"pack maps: missing: "}, ""},
      {"empty channel",
       [&](const std::string& d) {
         fs::remove_all(d + "/packs");
         fs::remove_all(d + "/launcher");
       },
       {"pack base: missing: ", "pack maps: missing: ", "launcher: missing: "},
       ""},
      {"wrong size",
       [&](const std::string& d) { writeFile(d + "/" + mapsZip, readFile(d + "/" + mapsZip) + "x"); },
       {"pack maps: size "},
       ""},
      {"wrong hash",
       [&](const std::string& d) {
         std::string z = readFile(d + "/" + mapsZip);
         // XOR with a value other than zero is certain to change the byte, and the length stays
         // the same, so the hash and not the size has to reveal it.
         z[z.size() / 2] ^= 0x55;
         writeFile(d + "/" + mapsZip, z);
       },
       {"pack maps: sha256 "},
       ""},
      {"pack with ../ entry",
       [&](const std::string& d) {
         // A validly signed manifest naming a pack whose entry climbs out: only the archive check finds it.
         test::writeZip(d + "/packs/evil.zip", {{"ok.txt", "ok"}, {"../evil.txt", "evil"}, {"sub/../../x", "x"}});
         // Works on a copy of the payload, so later rows still see the original. Address, hash and
         // size are all brought in line with the new archive. Of its entries, `sub/../../x` looks
         // harmless at the start: one level down, back to the top, then one above it. Both
         // climbing entries have to be reported, not just the first.
         GamePacksPayload p = m.Payload;
         p.Packs[0].URL = "https://updates.example/packs/evil.zip";
         p.Packs[0].SHA256 = fileSHA256Hex(d + "/packs/evil.zip").value;
         p.Packs[0].Size = static_cast<std::int64_t>(fs::file_size(d + "/packs/evil.zip"));
         writeSignedGameManifest(tmp_ / "keys/private_key.pem", p, d + "/channels/stable/game/game_manifest.json");
       },
       {"pack base: invalid zip entry path: ../evil.txt", "pack base: invalid zip entry path: sub/../../x"},
       ""},
      {"wrong key",
       [](const std::string&) {},
       {"game manifest: signature invalid: signature mismatch",
        "launcher manifest: signature invalid: invalid manifest signature"},
       wrongKey},
      {"tampered manifest",
       [&](const std::string& d) {
         const std::string path = d + "/channels/stable/game/game_manifest.json";
         std::string text = readFile(path);
         // Same length and still a valid version, so the file parses and the signature is what
         // fails.
         text.replace(text.find("1.4.0"), 5, "1.4.9");
         writeFile(path, text);
       },
       {"game manifest: signature invalid"},
       ""},
      {"launcher replaced",
       [&](const std::string& d) {
         for (const auto& e : fs::recursive_directory_iterator(d + "/launcher")) {
           if (e.is_regular_file()) writeFile(e.path(), "other bytes");
         }
       },
       {"launcher: sha256 "},
       ""},
  };
  for (const auto& c : cases) {
    // The loop variable is a reference into the vector, so its distance from the first element is
    // the row number. It gives the cases separate folders named case-0, case-1 and so on.
    const std::string dir = tmp_ / ("case-" + std::to_string(&c - cases.data()));
    // Damage is done to a fresh copy, so it does not add up from row to row and `ch` stays sound
    // as the source for the next one.
    fs::copy(tmp_ / "ch", dir, fs::copy_options::recursive);
    c.damage(dir);
    auto r = verifyChannel(dir, c.key.empty() ? publicKeyText_ : c.key);
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
    for (const auto& f : c.findings) {
      // A finding counts at the start of the output or straight after a line break. A plain search
      // could be satisfied by the same words in the middle of another message.
      EXPECT_TRUE(startsWith(r.out, f) || contains(r.out, "\n" + f)) << c.name << ": " << f << "\n" << r.out;
    }
    EXPECT_FALSE(contains(r.out, "no problems found")) << c.name;
    EXPECT_TRUE(contains(r.err, "problem")) << c.name << ": " << r.err;
  }
}

using test::randomBytes;

// Each pack gets an index beside it and the version a signed document binding them, while the game manifest
// stays what launchers without indexes read: written by today's writer, accepted by today's reader, nothing
// added. Every index entry is checked against the archive's raw bytes: its local header, its data's hash, the
// chunk hashes of a large stored entry, and the choice between stored and deflated.
TEST_F(ChannelTest, PublishWritesAFileIndexPerPackAndASignedIndexDocument) {
  // Nine MiB and five bytes of random data: too irregular for deflate to shrink, and just over a
  // chunk boundary, so the index must list nine full chunks and a last one of five bytes. The
  // 5000-byte file below is stored as well but small enough to have no chunks.
  writeFile(tmp_ / "game/data/big.pak", randomBytes((9 << 20) + 5, 1));
  writeFile(tmp_ / "game/data/small.ogg", randomBytes(5000, 2));
  writeFile(tmp_ / "game/data/empty.txt", "");
  auto r = publishGame("https://updates.example");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);

  const std::string manifestPath = tmp_ / "ch/channels/stable/game/game_manifest.json";
  const std::string manifestText = readFile(manifestPath);
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(manifestText, m));
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKeyText_)));
  // Parsing the manifest and writing it again must give the same text, up to the final line break.
  // A field that the reader does not keep would be missing from the rewritten text and show up
  // here.
  JsonWriter w(2);
  writeJson(w, m);
  EXPECT_EQ(manifestText, w.str() + "\n");
  EXPECT_FALSE(contains(manifestText, "index")) << manifestText;

  FileIndexDocument d;
  ASSERT_FALSE(parseFileIndexDocument(readFile(tmp_ / "ch/channels/stable/game/file_indexes/1.4.0.json"), d));
  EXPECT_FALSE(d.Verify(decodePublicKey(publicKeyText_)));
  EXPECT_EQ(d.Payload.Version, "1.4.0");
  ASSERT_EQ(d.Payload.Packs.size(), 2u);
  // The index document lists packs in the manifest's order, so one position serves both. It names
  // the pack by its hash and also holds the hash and size of the index file, which is how one
  // signature covers the pack and its index together.
  for (std::size_t i = 0; i < 2; ++i) {
    const FileIndexRef& ref = d.Payload.Packs[i];
    const GamePackItem& pack = m.Payload.Packs[i];
    EXPECT_EQ(ref.Pack, pack.Name);
    EXPECT_EQ(ref.PackSHA256, pack.SHA256);
    // The index is addressed by the hash of its pack, not by its own hash. Its own hash stands in
    // the signed document and is compared with the file's bytes below.
    EXPECT_EQ(ref.URL, "https://updates.example/indexes/" + pack.SHA256 + ".json");
    const std::string indexText = readFile(tmp_ / ("ch/indexes/" + pack.SHA256 + ".json"));
    EXPECT_EQ(ref.SHA256, sha256Hex(indexText));
    EXPECT_EQ(ref.Size, static_cast<std::int64_t>(indexText.size()));

    FileIndex index;
    ASSERT_FALSE(parseFileIndex(indexText, index));
    EXPECT_EQ(index.PackSHA256, pack.SHA256);
    EXPECT_EQ(index.PackSize, pack.Size);
    const std::string zip = readFile(tmp_ / ("ch/packs/" + pack.SHA256 + ".zip"));
    const auto entries = zipEntries(tmp_ / ("ch/packs/" + pack.SHA256 + ".zip"));
    // Fatal, because the loop below walks the index and the archive side by side and reads both at
    // the same position.
    ASSERT_EQ(index.Entries.size(), entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const FileIndexEntry& e = index.Entries[k];
      EXPECT_EQ(e.Path, entries[k].name);
      // The index holds permission bits without the file type, so the type is masked off the
      // archive's mode: 0100755 becomes 0755.
      EXPECT_EQ(e.Mode, entries[k].mode & 07777) << e.Path;
      // A view is taken so that looking at a header does not copy the rest of an archive of more
      // than 9 MiB for each entry.
      auto header = parseZipLocalHeader(std::string_view(zip).substr(e.Offset));
      ASSERT_FALSE(header.err) << e.Path;
      EXPECT_FALSE(checkLocalHeader(header.value, e)) << e.Path;
      if (e.isDir()) continue;
      // Entry paths are relative to the pack's source folder and do not include the target folder:
      // the map is `m1.map` in the index although it is installed below `data/maps`.
      const std::string content = readFile(tmp_ / ((i == 0 ? "game/" : "maps/") + e.Path));
      EXPECT_EQ(e.SHA256, sha256Hex(content)) << e.Path;
      EXPECT_EQ(e.Size, static_cast<std::int64_t>(content.size()));
      // Offset points at the entry's local header, and the data begins HeaderSize bytes later. For
      // a stored entry these bytes must equal the source file, which proves both numbers against
      // the real archive.
      const std::string data = zip.substr(e.Offset + e.HeaderSize, e.CompressedSize);
      if (e.Method == kZipStored) {
        EXPECT_EQ(data, content) << e.Path;
      }
      for (std::size_t c = 0; c < e.Chunks.size(); ++c) {
        // Chunks are cut from the bytes in the archive, not from the source file. For the large
        // file the last chunk starts at 9 * 1048576 = 9437184, and `substr` shortens it to the 5
        // bytes that remain.
        EXPECT_EQ(e.Chunks[c], sha256Hex(data.substr(c * kIndexChunkSize, kIndexChunkSize))) << e.Path << " " << c;
      }
    }
    if (i == 0) {
      // Returns a copy of the entry. A path that is not in the index is recorded as a failure and
      // answered with an empty entry, so the remaining expectations still run.
      auto find = [&](const std::string& path) {
        for (const auto& e : index.Entries) {
          if (e.Path == path) return e;
        }
        ADD_FAILURE() << path;
        return FileIndexEntry{};
      };
      // What deflate cannot shrink is stored; a large stored entry lists its ten 1 MiB chunks.
      EXPECT_EQ(find("data/big.pak").Method, kZipStored);
      EXPECT_EQ(find("data/big.pak").Chunks.size(), 10u);
      EXPECT_EQ(find("data/small.ogg").Method, kZipStored);
      EXPECT_TRUE(find("data/small.ogg").Chunks.empty());
      EXPECT_EQ(find("data/empty.txt").Method, kZipStored);
    } else {
      // The `maps` pack has a single file of equal bytes, which deflate shrinks, so its first
      // entry shows the other storage method.
      EXPECT_EQ(index.Entries[0].Method, kZipDeflated);
    }
  }

  auto v = verifyChannel(tmp_ / "ch", publicKeyText_);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_TRUE(contains(v.out, "file indexes: version 1.4.0, 2 checked against their packs")) << v.out;
}

// verify finds an index that disagrees with its pack, whether its bytes were changed (its hash no longer
// matches the signed document) or a lying index was signed (only the comparison with the pack finds it), and a
// document that does not match the manifest. A channel published before indexes existed is sound.
TEST_F(ChannelTest, VerifyChecksEveryIndexAgainstItsPackAndTheSignedDocument) {
  ASSERT_EQ(publishGame("https://updates.example").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  const std::string docRel = "channels/stable/game/file_indexes/1.4.0.json";
  const std::string baseIndexRel = "indexes/" + m.Payload.Packs[0].SHA256 + ".json";
  auto seed = ed25519SeedFromPem(readFile(tmp_ / "keys/private_key.pem"));
  ASSERT_FALSE(seed.err);
  // Rewrites the document after `change`, signed with the channel's own key.
  auto resign = [&](const std::string& dir, const std::function<void(FileIndexDocument&)>& change) {
    FileIndexDocument d;
    ASSERT_FALSE(parseFileIndexDocument(readFile(dir + "/" + docRel), d));
    change(d);
    d.Signature = base64Encode(ed25519Sign(seed.value, canonicalPayload(d.Payload)).value);
    writeFile(dir + "/" + docRel, fileIndexDocumentText(d));
  };
  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> damage;
    std::string finding;
  };
  // The first, third and last rows touch files without signing anew; the others sign a false
  // statement with the right key. Together they show that a valid signature is not enough and that
  // the contents are compared with the pack and the manifest as well.
  const std::vector<Case> cases = {
      {"index bytes changed",
       [&](const std::string& d) {
         std::string text = readFile(d + "/" + baseIndexRel);
         // Changes one letter and keeps the length, so the size in the signed document still fits
         // and the hash is what gives the change away.
         text.replace(text.find("\"mode\":"), 7, "\"Mode\":");
         writeFile(d + "/" + baseIndexRel, text);
       },
       "file index of base: sha256 "},
      {"lying index signed",
       [&](const std::string& d) {
         FileIndex index;
         ASSERT_FALSE(parseFileIndex(readFile(d + "/" + baseIndexRel), index));
         // Entries are sorted, so the last one is `main.exe`, number 5 when counting from 0, which
         // is what the expected finding names.
         index.Entries.back().SHA256 = sha256Hex("other");
         const std::string text = fileIndexText(index);
         writeFile(d + "/" + baseIndexRel, text);
         resign(d, [&](FileIndexDocument& doc) {
           // Hash and size of the rewritten index go into the document too. If they were left
           // alone, the hash check would already refuse the file and the comparison with the
           // archive would not be reached.
           doc.Payload.Packs[0].SHA256 = sha256Hex(text);
           doc.Payload.Packs[0].Size = static_cast<std::int64_t>(text.size());
         });
       },
       "file index of base: entry 5 (main.exe) disagrees"},
      {"index missing", [&](const std::string& d) { fs::remove(d + "/" + baseIndexRel); },
       "file index of base: missing: "},
      {"document for another pack",
       [&](const std::string& d) {
         resign(d, [](FileIndexDocument& doc) { doc.Payload.Packs[1].PackSHA256 = doc.Payload.Packs[0].PackSHA256; });
       },
       "file index of maps: names pack maps sha256 "},
      {"document for another version",
       [&](const std::string& d) { resign(d, [](FileIndexDocument& doc) { doc.Payload.Version = "1.3.0"; }); },
       "index document: for version 1.3.0, the manifest is 1.4.0"},
      {"document not signed by the key",
       [&](const std::string& d) {
         std::string text = readFile(d + "/" + docRel);
         // Puts a 1 in front of the first size, so that 250, for example, would read 1250. The
         // document remains valid JSON with a plausible number, and the signature no longer fits.
         text.replace(text.find("\"size\": "), 8, "\"size\": 1");
         writeFile(d + "/" + docRel, text);
       },
       "index document: signature invalid: signature mismatch"},
  };
  for (const auto& c : cases) {
    const std::string dir = tmp_ / ("case-" + std::to_string(&c - cases.data()));
    fs::copy(tmp_ / "ch", dir, fs::copy_options::recursive);
    c.damage(dir);
    auto r = verifyChannel(dir, publicKeyText_);
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.out;
    EXPECT_TRUE(startsWith(r.out, c.finding) || contains(r.out, "\n" + c.finding)) << c.name << "\n" << r.out;
  }
  // Without the document, as a channel published before indexes existed: sound, and said so.
  fs::remove_all(tmp_ / "ch/channels/stable/game/file_indexes");
  auto old = verifyChannel(tmp_ / "ch", publicKeyText_);
  EXPECT_EQ(old.exitCode, 0) << old.out;
  EXPECT_TRUE(contains(old.out, "file indexes: none for version 1.4.0")) << old.out;
}

// verify stays inside the channel folder, as the static host serving it does: a link out of the folder is a
// finding and what lies behind it is never hashed or unpacked. It reads no manifest larger than the launcher
// would, and does not hash a pack whose size is already wrong.
TEST_F(ChannelTest, VerifyStaysInsideTheChannelFolderAndBoundsWhatItReads) {
  ASSERT_EQ(publishGame("https://updates.example").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  const std::string mapsZip = "packs/" + m.Payload.Packs[1].SHA256 + ".zip";
  const std::string manifest = "channels/stable/game/game_manifest.json";
  // Moves `rel` out of the channel folder `d` and leaves a link to it at its place.
  auto linkOut = [&](const std::string& d, const std::string& rel) {
    // The target lies beside the channel folder under a name that begins with the folder's own
    // path: `bounds-0-outside-...` next to `bounds-0`. Comparing the two paths as plain text
    // without regard to the separator would take it for the inside. `rel` is hashed because it can
    // contain slashes, which would not do in a single file name.
    const std::string outside = d + "-outside-" + std::to_string(std::hash<std::string>{}(rel));
    fs::rename(d + "/" + rel, outside);
    fs::create_symlink(outside, d + "/" + rel);
  };

  struct Case {
    std::string name;
    std::function<void(const std::string& dir)> damage;
    std::vector<std::string> findings;  // each expected at the start of its own line; none: the channel is sound
    // Text that must not appear anywhere in the output, showing that a check was not reached. It
    // defaults to empty so that rows can leave it out.
    std::vector<std::string> absent = {};
  };
  // The first three rows put the link at different depths: on the pack, on the folder above it,
  // and on the manifest. The last row shows that links as such are allowed as long as they stay
  // inside, so it expects a clean result. The manifest of 1 GiB is far above the limit of 16777216
  // bytes, which is 16 MiB, and must be refused for its size and not for its JSON.
  const std::vector<Case> cases = {
      {"pack linked out",
       [&](const std::string& d) { linkOut(d, mapsZip); },
       {"pack maps: leads out of the channel folder through a link: "},
       {"pack maps: sha256"}},
      {"packs folder linked out",
       [&](const std::string& d) { linkOut(d, "packs"); },
       {"pack base: leads out of the channel folder", "pack maps: leads out of the channel folder"}},
      {"manifest linked out",
       [&](const std::string& d) { linkOut(d, manifest); },
       {"game manifest: leads out of the channel folder through a link: "},
       {"game manifest: version"}},
      {"manifest of 1 GiB",
       [&](const std::string& d) { fs::resize_file(d + "/" + manifest, 1LL << 30); },  // sparse: no disk used
       {"game manifest: read "},
       {"invalid manifest json"}},
      {"pack of the wrong size",
       [&](const std::string& d) { writeFile(d + "/" + mapsZip, readFile(d + "/" + mapsZip) + "x"); },
       {"pack maps: size "},
       {"pack maps: sha256", "pack maps: not a valid ZIP", "pack maps: entry"}},
      {"link inside the folder",
       [&](const std::string& d) {
         fs::rename(d + "/" + mapsZip, d + "/packs/moved.zip");
         fs::create_symlink(d + "/packs/moved.zip", d + "/" + mapsZip);
       },
       {}},
  };
  for (const auto& c : cases) {
    const std::string dir = tmp_ / ("bounds-" + std::to_string(&c - cases.data()));
    fs::copy(tmp_ / "ch", dir, fs::copy_options::recursive);
    c.damage(dir);
    auto r = verifyChannel(dir, publicKeyText_);
    // A row without findings stands for a sound channel and expects exit code 0; the others expect
    // 1.
    EXPECT_EQ(r.exitCode, c.findings.empty() ? 0 : 1) << c.name << "\n" << r.out;
    for (const auto& f : c.findings) {
      EXPECT_TRUE(startsWith(r.out, f) || contains(r.out, "\n" + f)) << c.name << ": " << f << "\n" << r.out;
    }
    for (const auto& a : c.absent) EXPECT_FALSE(contains(r.out, a)) << c.name << ": " << a << "\n" << r.out;
    // The limit itself is checked for this row alone, because its finding in the table names just
    // the failed read and not the reason.
    if (c.name == "manifest of 1 GiB") EXPECT_TRUE(contains(r.out, "file larger than 16777216 bytes")) << r.out;
  }
}

TEST_F(ChannelTest, FailedPublishRemovesWhatItAdded) {
  // Into an empty folder: the first pack is written, the second cannot be; nothing stays.
  fs::create_directories(tmp_ / "empty-pack");
  // The order of the packs matters: the good one comes first and is already built when the empty
  // one fails, so there is something to take back.
  auto fresh = channel({"publish-game", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                        "https://updates.example", "--version", "1.0.0", "--pack", "base=" + tmp_ / "game", "--pack",
                        "none=" + tmp_ / "empty-pack"});
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_TRUE(contains(fresh.err, "pack folder is empty")) << fresh.err;
  EXPECT_FALSE(fs::exists(tmp_ / "ch/packs"));

  // Over a published channel: the game and the launcher, each failing after its files were copied.
  ASSERT_EQ(publishGame("https://updates.example").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  const auto before = snapshot(tmp_ / "ch");
  // Gives the `base` pack new content and so a new file name. Without it the pack would be the one
  // already published, and the failing command would have added no pack of its own to remove.
  writeFile(tmp_ / "game/new.txt", "new");
  auto game = channel({"publish-game", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                       "https://updates.example", "--version", "1.5.0", "--pack", "base=" + tmp_ / "game", "--pack",
                       "none=" + tmp_ / "empty-pack"});
  EXPECT_EQ(game.exitCode, 1);
  EXPECT_EQ(snapshot(tmp_ / "ch"), before);

  // A folder where the manifest's temporary file would go makes the last step fail.
  fs::create_directories(tmp_ / "ch/channels/stable/launcher/latest.json.tmp");
  // Taken after the blocking folder is made, since that folder is part of the state that must be
  // unchanged.
  const auto blocked = snapshot(tmp_ / "ch");
  // A script that prints 7.0.0 meets the version check, which runs the program, so the publish
  // gets past it and fails at the manifest. For that it must be executable, hence the permissions
  // on the next line.
  writeFile(tmp_ / "other-launcher", "#!/bin/sh\necho 7.0.0\n");
  fs::permissions(tmp_ / "other-launcher", fs::perms(0755));
  auto launcher = publishLauncher("7.0.0", tmp_ / "other-launcher");
  EXPECT_EQ(launcher.exitCode, 1) << launcher.out;
  EXPECT_TRUE(contains(launcher.err, "latest.json")) << launcher.err;
  EXPECT_EQ(snapshot(tmp_ / "ch"), blocked);
}

TEST_F(ChannelTest, PublishKilledHalfwayLeavesTheOldChannelServingAndVerifying) {
  // Nothing listens at this address and nothing needs to: the downloads below build their
  // addresses from the server's real port and the hashes in the manifest.
  ASSERT_EQ(publishGame("https://127.0.0.1:1").exitCode, 0);
  ASSERT_EQ(publishLauncher(kLauncherVersion, VESSA_LAUNCHER_BIN).exitCode, 0);
  const std::string manifestPath = tmp_ / "ch/channels/stable/game/game_manifest.json";
  const std::string oldManifest = readFile(manifestPath);

  // A second pack big enough that the publish is surely still zipping it when it is killed.
  std::mt19937_64 rng(7);
  // 48 MiB from a generator with a fixed start value, so runs are alike and the data is hard to
  // compress. The size is a multiple of 8, so filling it in steps of eight bytes leaves no rest;
  // memcpy writes the numbers without assuming anything about alignment.
  std::string big(48 << 20, '\0');
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
    const std::uint64_t x = rng();
    std::memcpy(&big[i], &x, 8);
  }
  writeFile(tmp_ / "big/blob.bin", big);
  writeFile(tmp_ / "game/new.txt", "new");
  test::Process publish({VESSA_CHANNEL_BIN, "publish-game", "--key", tmp_ / "keys/private_key.pem", "--channel",
                         tmp_ / "ch", "--base-url", "https://127.0.0.1:1", "--version", "2.0.0", "--pack",
                         "base=" + tmp_ / "game", "--pack", "big=" + tmp_ / "big"},
                        logTo(tmp_ / "publish.log"));
  // The `.building-big` prefix marks a pack that is still being written. The error code makes a
  // folder that cannot be opened count as having no such file instead of throwing.
  auto buildingBig = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp_ / "ch/packs", ec)) {
      if (startsWith(e.path().filename().string(), ".building-big")) return true;
    }
    return false;
  };
  // Also stops when the publish ends by itself, so a run that was too quick is reported by the
  // next line at once and does not use up the time limit.
  ASSERT_TRUE(waitUntil([&] { return buildingBig() || !publish.running(); }));
  ASSERT_TRUE(publish.running()) << "the publish ended before it could be interrupted";
  publish.kill();

  // The killed publish had a pack unfinished and had not yet replaced the manifest. As long as the
  // manifest is switched last, an interruption leaves the old version complete, and the old packs
  // are still there to be downloaded.
  EXPECT_EQ(readFile(manifestPath), oldManifest);
  auto v = channel({"verify", "--public-key", publicKeyText_, tmp_ / "ch"});
  EXPECT_EQ(v.exitCode, 0) << v.out;
  EXPECT_TRUE(contains(v.out, "game manifest: version 1.4.0")) << v.out;

  auto certs = test::makeTestCertificates(tmp_ / "certs");
  const int port = test::freeLoopbackPort();
  test::Process server({VESSA_CHANNEL_BIN, "serve", tmp_ / "ch", "--cert", certs.CertPem, "--key", certs.KeyPem,
                        "--port", std::to_string(port)},
                       logTo(tmp_ / "serve.log"));
  ASSERT_TRUE(test::waitForPort(port, 60000)) << readFile(tmp_ / "serve.log");
  HttpClientSettings s;
  // The server's certificate comes from an authority made for this test, which no system store
  // knows. Without this setting the downloader would refuse the connection.
  s.ExtraCaBundle = certs.CaPem;
  Downloader dl(s);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  ASSERT_FALSE(dl.DownloadFile(Context::background(),
                               {base + "/channels/stable/game/game_manifest.json", tmp_ / "m.json", "", 1, {}}));
  EXPECT_EQ(readFile(tmp_ / "m.json"), oldManifest);
  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(oldManifest, m));
  for (const auto& p : m.Payload.Packs) {
    EXPECT_FALSE(dl.DownloadFile(Context::background(),
                                 {base + "/packs/" + p.SHA256 + ".zip", tmp_ / ("dl/" + p.Name), p.SHA256, 1, {}}))
        << p.Name;
  }
  server.stop();

  // The next publish clears what the killed one left and completes.
  auto again = channel({"publish-game", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                        "https://127.0.0.1:1", "--version", "2.0.0", "--pack", "base=" + tmp_ / "game"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(buildingBig());
}

TEST_F(ChannelTest, SecondServerOnTheSamePortFails) {
  fs::create_directories(tmp_ / "ch");
  auto certs = test::makeTestCertificates(tmp_ / "certs");
  const int port = test::freeLoopbackPort();
  // Both servers get exactly the same arguments, so the second can fail for no other reason than
  // the first one holding the port.
  const std::vector<std::string> argv = {VESSA_CHANNEL_BIN, "serve",       tmp_ / "ch",
                                         "--cert",          certs.CertPem, "--key",
                                         certs.KeyPem,      "--port",      std::to_string(port)};
  test::Process first(argv, logTo(tmp_ / "first.log"));
  ASSERT_TRUE(test::waitForPort(port, 60000)) << readFile(tmp_ / "first.log");
  // The port can accept connections a moment before the line reaches the log, so the text is
  // waited for separately.
  ASSERT_TRUE(waitUntil([&] { return contains(readFile(tmp_ / "first.log"), "listening on"); }));
  EXPECT_TRUE(contains(readFile(tmp_ / "first.log"), "listening on 127.0.0.1:" + std::to_string(port)))
      << readFile(tmp_ / "first.log");

  // Run to its end, which requires the second server to give up by itself. The check after it
  // makes sure the first one was not disturbed.
  auto second = test::runProcess(argv);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_TRUE(
      contains(second.err, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": the port is already in use"))
      << second.err;
  EXPECT_TRUE(first.running());
}

TEST_F(ChannelTest, ServedChannelDownloadsWithResumeAndNeverLeavesItsFolder) {
  ASSERT_EQ(publishGame("https://127.0.0.1:0").exitCode, 0);
  auto certs = test::makeTestCertificates(tmp_ / "certs");
  writeFile(tmp_ / "secret.txt", "outside");
  // Placed inside the channel, so the requested path itself has nothing suspicious in it; the
  // server has to look at where the link leads.
  fs::create_symlink(tmp_ / "secret.txt", tmp_ / "ch/link.txt");
  const int port = test::freeLoopbackPort();
  test::Process server({VESSA_CHANNEL_BIN, "serve", tmp_ / "ch", "--cert", certs.CertPem, "--key", certs.KeyPem,
                        "--port", std::to_string(port)},
                       logTo(tmp_ / "serve.log"));
  ASSERT_TRUE(test::waitForPort(port, 60000)) << readFile(tmp_ / "serve.log");
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  GamePacksManifest m;
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  const GamePackItem& maps = m.Payload.Packs[1];
  const std::string packPath = tmp_ / ("ch/packs/" + maps.SHA256 + ".zip");
  const std::string url = base + "/packs/" + maps.SHA256 + ".zip";

  HttpClientSettings s;
  s.ExtraCaBundle = certs.CaPem;
  Downloader dl(s);
  const std::string dest = tmp_ / "dl/maps.zip";
  // Pretends an earlier download stopped after 40 bytes. The downloader must keep them, ask for
  // the rest and end with a file equal to the pack. The first progress report therefore starts at
  // 40, and the server's log must show a request for `bytes=40-`.
  writeFile(dest + ".part", readFile(packPath).substr(0, 40));
  std::vector<DownloadProgress> reports;
  ASSERT_FALSE(dl.DownloadFile(Context::background(),
                               {url, dest, maps.SHA256, 1, [&](const DownloadProgress& p) { reports.push_back(p); }}));
  EXPECT_EQ(readFile(dest), readFile(packPath));
  EXPECT_EQ(reports.front().BytesDone, 40);
  EXPECT_EQ(reports.front().BytesTotal, maps.Size);

  // Every way out of the folder is a 404: dot segments (encoded so the client sends them as they are),
  // a symbolic link to a file outside, and folders themselves.
  for (std::string path : {"/%2e%2e/secret.txt", "/packs/%2E%2E/%2e%2e/secret.txt", "/link.txt", "/packs"}) {
    Error err = dl.downloadOnce(Context::background(), base + path, tmp_ / "probe.part", {});
    EXPECT_EQ(err.text(), "http 404") << path;
  }
  // A refused request must not leave a file at the destination, not even an empty one or one
  // holding the error page.
  EXPECT_FALSE(fs::exists(tmp_ / "probe.part"));
  // The server is stopped before its log is searched, so the log is no longer being written while
  // it is read.
  server.stop();
  EXPECT_NE(readFile(tmp_ / "serve.log").find("bytes=40-"), std::string::npos);
}

}  // namespace
}  // namespace vessa
