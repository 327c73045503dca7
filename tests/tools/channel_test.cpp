#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>

#include "base/text_util.h"
#include "core/net/downloader.h"
#include "core/trust/base64.h"
#include "core/trust/game_packs_manifest.h"
#include "core/trust/launcher_manifest.h"
#include "core/trust/sha256.h"
#include "core/trust/trust_anchors.h"
#include "support/background_process.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

test::ProcessResult channel(std::vector<std::string> args) {
  args.insert(args.begin(), VESSA_CHANNEL_BIN);
  return test::runProcess(args);
}

// Name, Unix mode and size of every entry, in archive order.
struct ZipEntry {
  std::string name;
  unsigned mode;
};
std::vector<ZipEntry> zipEntries(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  EXPECT_NE(z, nullptr) << path;
  std::vector<ZipEntry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_uint8_t os = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &attrs);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    out.push_back({zip_get_name(z, static_cast<zip_uint64_t>(i), 0), attrs >> 16});
  }
  zip_discard(z);
  return out;
}

class ChannelTest : public ::testing::Test {
 protected:
  // A key pair made by the tool itself, and a game folder with an executable, a nested folder and data.
  void SetUp() override {
    auto r = channel({"keygen", tmp_ / "keys"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    publicKeyText_ = r.out.substr(0, r.out.find('\n'));
    writeFile(tmp_ / "game/main.exe", "#!/bin/sh\necho game\n");
    fs::permissions(tmp_ / "game/main.exe", fs::perms(0755));
    writeFile(tmp_ / "game/Main.dll", "dll");
    writeFile(tmp_ / "game/data/b.txt", "b");
    writeFile(tmp_ / "game/data/a.txt", "a");
    writeFile(tmp_ / "maps/m1.map", std::string(10000, 'm'));
  }

  test::ProcessResult publishGame(const std::string& base) {
    return channel({"publish-game", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                    base, "--version", "1.4.0", "--pack", "base=" + tmp_ / "game", "--pack",
                    "maps=" + tmp_ / "maps" + ":data/maps"});
  }

  test::TempDir tmp_;
  std::string publicKeyText_;
};

TEST_F(ChannelTest, KeygenPrintsOnlyThePublicKeyAndProtectsThePrivateOne) {
  EXPECT_EQ(publicKeyText_.size(), 44u);
  EXPECT_EQ(decodePublicKey(publicKeyText_).size(), 32u);
  EXPECT_EQ(trimSpace(readFile(tmp_ / "keys/public_key.txt")), publicKeyText_);
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "keys/private_key.pem").c_str(), &st), 0);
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
  ASSERT_FALSE(parseGamePacksManifest(readFile(tmp_ / "ch/channels/stable/game/game_manifest.json"), m));
  EXPECT_FALSE(m.Verify(decodePublicKey(publicKeyText_)));
  EXPECT_EQ(m.Payload.Version, "1.4.0");
  ASSERT_EQ(m.Payload.Packs.size(), 2u);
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
  EXPECT_EQ(names, (std::vector<std::string>{"Main.dll", "data/", "data/a.txt", "data/b.txt", "main.exe"}));
  EXPECT_EQ(entries[4].mode, static_cast<unsigned>(S_IFREG | 0755));
  EXPECT_EQ(entries[1].mode & S_IFMT, static_cast<unsigned>(S_IFDIR));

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
  writeFile(tmp_ / "build/vessa launcher", "new launcher bytes");
  auto r = channel({"publish-launcher", "--key", tmp_ / "keys/private_key.pem", "--channel", tmp_ / "ch", "--base-url",
                    "https://updates.example", "--version", "1.2.0", "--min-version", "1.0.0", "--launcher",
                    tmp_ / "build/vessa launcher"});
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
  text.replace(text.find("1.2.0"), 5, "9.9.9");
  writeFile(manifest, text);
  auto v = channel({"verify", "--public-key", publicKeyText_, manifest});
  EXPECT_EQ(v.exitCode, 1);
  EXPECT_NE(v.err.find("manifest signature invalid: invalid manifest signature"), std::string::npos) << v.err;
}

TEST_F(ChannelTest, RefusesBadArgumentsWithoutWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string key = tmp_ / "keys/private_key.pem";
  const Case cases[] = {
      {{"publish-game", "--key", key, "--channel", tmp_ / "ch", "--base-url", "https://h", "--version", "1", "--pack",
        "base=" + tmp_ / "game:../outside"},
       2,
       "leaves the game folder"},
      {{"publish-game", "--key", key, "--channel", tmp_ / "ch", "--base-url", "https://h", "--version", " ", "--pack",
        "base=" + tmp_ / "game"},
       1,
       "--version must not be blank"},
      {{"publish-game", "--key", key, "--channel", tmp_ / "ch", "--base-url", "https://h", "--version", "1", "--pack",
        "base=" + tmp_ / "missing"},
       1,
       "not a folder"},
      {{"publish-game", "--key", tmp_ / "game/Main.dll", "--channel", tmp_ / "ch", "--base-url", "https://h",
        "--version", "1", "--pack", "base=" + tmp_ / "game"},
       1,
       "private key"},
      {{"verify", "--public-key", "short", tmp_ / "x.json"}, 1, "44 characters"},
      {{"frobnicate"}, 2, "unknown command"},
  };
  for (const auto& c : cases) {
    auto r = channel(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "ch/channels"));
}

TEST_F(ChannelTest, ServedChannelDownloadsWithResumeAndNeverLeavesItsFolder) {
  ASSERT_EQ(publishGame("https://127.0.0.1:0").exitCode, 0);
  auto certs = test::makeTestCertificates(tmp_ / "certs");
  writeFile(tmp_ / "secret.txt", "outside");
  fs::create_symlink(tmp_ / "secret.txt", tmp_ / "ch/link.txt");
  const int port = test::freeLoopbackPort();
  test::BackgroundProcess server({VESSA_CHANNEL_BIN, "serve", tmp_ / "ch", "--cert", certs.CertPem, "--key",
                                  certs.KeyPem, "--port", std::to_string(port)},
                                 tmp_ / "serve.log");
  ASSERT_TRUE(test::waitForPort(port, 5000)) << readFile(tmp_ / "serve.log");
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
  EXPECT_FALSE(fs::exists(tmp_ / "probe.part"));
  server.stop();
  EXPECT_NE(readFile(tmp_ / "serve.log").find("bytes=40-"), std::string::npos);
}

}  // namespace
}  // namespace vessa
