#include "core/install/ranged_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/app/app.h"
#include "core/net/downloader.h"
#include "core/net/range_fetch.h"
#include "core/trust/file_index.h"
#include "core/trust/sha256.h"
#include "support/channel_fixture.h"
#include "support/fault_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

using test::randomBytes;

// Text that deflate shrinks, different for each seed.
std::string text(int seed, std::size_t lines = 200) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i)
    out += "line " + std::to_string(i * 7 + seed) + " of file " + std::to_string(seed) + "\n";
  return out;
}

// One pack with the three files the health check looks for, text files on both sides of a large stored file
// (more than 8 MiB of random bytes, so it is indexed in chunks) and a small stored one.
void makeGame(const test::Channel& ch) {
  fs::create_directories(ch.src("core/data"));
  if (!fs::exists(ch.src("core/main.exe"))) test::copyExecutable(VESSA_GAME_PROBE, ch.src("core/main.exe"));
  test::writeFile(ch.src("core/Cindral.vld"), "cindral data");
  test::writeFile(ch.src("core/Main.dll"), "main library");
  test::writeFile(ch.src("core/data/a.txt"), text(1));
  test::writeFile(ch.src("core/data/big.pak"), randomBytes((9 << 20) + 300, 7));
  test::writeFile(ch.src("core/data/music.ogg"), randomBytes(300'000, 8));
  for (int i = 0; i < 20; ++i) test::writeFile(ch.src("core/data/t" + std::to_string(i) + ".txt"), text(100 + i));
  test::writeFile(ch.src("core/data/z.txt"), text(2));
}

std::string packSha(const test::Channel& ch) { return ch.manifest().Payload.Packs.at(0).SHA256; }

FileIndex servedIndex(const test::Channel& ch) {
  FileIndex index;
  EXPECT_FALSE(parseFileIndex(test::readFile(ch.served("indexes/" + packSha(ch) + ".json")), index));
  return index;
}

// Every file below the pack's source folder, byte for byte in the game folder.
void expectGameIs(const test::Channel& ch, const test::ChannelApp& a) {
  for (const auto& e : fs::recursive_directory_iterator(ch.src("core"))) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), ch.src("core")).string();
    EXPECT_TRUE(test::readFile(a.game(rel)) == test::readFile(e.path())) << rel;
  }
}

// The requests for the pack `sha` since the access log had `from` lines: its range ("-" for none) and status.
std::vector<std::pair<std::string, std::string>> packRequests(const test::Channel& ch, const std::string& sha,
                                                              std::size_t from) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto log = ch.accessLog();
  const std::regex line("GET /packs/" + sha + "\\.zip \"([^\"]*)\" (\\d+)");
  for (std::size_t i = from; i < log.size(); ++i) {
    std::smatch m;
    if (std::regex_match(log[i], m, line)) out.emplace_back(m[1], m[2]);
  }
  return out;
}

// Bytes the ranges of `requests` ask for.
std::int64_t rangeBytes(const std::vector<std::pair<std::string, std::string>>& requests) {
  std::int64_t total = 0;
  const std::regex range("bytes=(\\d+)-(\\d+)");
  for (const auto& [r, status] : requests) {
    std::smatch m;
    if (std::regex_match(r, m, range)) total += std::stoll(m[2]) - std::stoll(m[1]) + 1;
  }
  return total;
}

class RangedUpdateTest : public ::testing::Test {
 protected:
  RangedUpdateTest() {
    makeGame(channel);
    channel.publish("1.0.0", {"core=core"});
    oldSha = packSha(channel);
  }

  // Installs version 1.0.0 (a fresh install fetches the whole pack) and publishes 1.0.1 made by `change`.
  void installThenPublish(test::ChannelApp& a, const std::function<void()>& change) {
    ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
    EXPECT_EQ(packRequests(channel, oldSha, 0).size(), 1u);
    change();
    channel.publish("1.0.1", {"core=core"});
    newSha = packSha(channel);
    logFrom = channel.accessLog().size();
  }

  test::Channel channel;
  std::string oldSha, newSha;
  std::size_t logFrom = 0;
};

// A few changed files of a large pack come as ranges of the new pack: a changed text file, one new file and
// a changed megabyte inside the large stored file, which is built from its unchanged chunks on the disk. The
// game ends byte for byte as the new version, the records name the new pack and keep its index.
TEST_F(RangedUpdateTest, OnlyTheChangedFilesAndChunksAreFetched) {
  test::ChannelApp a(channel);
  installThenPublish(a, [&] {
    test::writeFile(channel.src("core/data/t5.txt"), text(555));
    test::writeFile(channel.src("core/data/new.txt"), text(9));
    std::string big = test::readFile(channel.src("core/data/big.pak"));
    const std::string changed = randomBytes(1 << 20, 99);
    big.replace(3 * (1 << 20) + 100, changed.size(), changed);  // across chunks 3 and 4
    test::writeFile(channel.src("core/data/big.pak"), big);
  });
  const std::string oldIndexText = test::readFile(channel.served("indexes/" + oldSha + ".json"));
  EXPECT_EQ(test::readFile(a.root / ("data/pack_indexes/" + oldSha + ".index.json")), oldIndexText)
      << "the install kept the index of what it installed";

  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(a.states().back(), "READY|Game ready");
  expectGameIs(channel, a);
  EXPECT_NE(test::readFile(a.root / "data/packs_applied.json").find(newSha), std::string::npos);
  EXPECT_EQ(test::readFile(a.root / ("data/pack_indexes/" + newSha + ".index.json")),
            test::readFile(channel.served("indexes/" + newSha + ".json")));
  EXPECT_FALSE(fs::exists(a.root / ("data/pack_indexes/" + oldSha + ".index.json")));

  const auto requests = packRequests(channel, newSha, logFrom);
  ASSERT_FALSE(requests.empty());
  for (const auto& [range, status] : requests) {
    EXPECT_NE(range, "-") << "the whole pack was never asked for";
    EXPECT_EQ(status, "206");
  }
  EXPECT_LE(requests.size(), kMaxRangeRequests);
  // Two chunks, two small deflated files, their headers and what lies between ranges merged.
  const FileIndex index = servedIndex(channel);
  std::int64_t least = 2 << 20;
  for (const auto& e : index.Entries) {
    if (e.Path == "data/t5.txt" || e.Path == "data/new.txt") least += e.CompressedSize;
  }
  const std::int64_t fetched = rangeBytes(requests);
  EXPECT_GE(fetched, least);
  EXPECT_LE(fetched, least + 3 * kRangeMergeGap + 4096) << "pack of " << index.PackSize << " bytes";

  // The staging folder keeps nothing of the run.
  a.app.waitForTasks();
  EXPECT_TRUE(fs::is_empty(a.root / "staging/game/extract"));
}

// One run with a pack updated by ranges and, after it in the manifest, a small pack that comes whole: the
// whole pack's download does not wait on a decision about the ranged one, and both end installed.
TEST_F(RangedUpdateTest, APackByRangesAndAWholeOneAfterItInOneRun) {
  fs::create_directories(channel.src("extra"));
  test::writeFile(channel.src("extra/readme.txt"), text(3));
  channel.publish("1.1.0", {"core=core", "extra=extra:extra"});
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  test::writeFile(channel.src("core/data/t5.txt"), text(555));
  test::writeFile(channel.src("extra/readme.txt"), text(4));
  channel.publish("1.1.1", {"core=core", "extra=extra:extra"});
  const auto& packs = channel.manifest().Payload.Packs;
  ASSERT_EQ(packs.size(), 2u);
  ASSERT_LT(packs[1].Size, kRangedMinPackSize);
  logFrom = channel.accessLog().size();

  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(a.states().back(), "READY|Game ready");
  expectGameIs(channel, a);
  EXPECT_EQ(test::readFile(a.game("extra/readme.txt")), text(4));
  for (const auto& [range, status] : packRequests(channel, packs[0].SHA256, logFrom)) EXPECT_EQ(status, "206");
  const auto whole = packRequests(channel, packs[1].SHA256, logFrom);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], std::make_pair(std::string("-"), std::string("200")));
}

// Each pack's index is used as soon as it is read, and stands on its own: in one run with two large packs,
// the one whose index is not the signed one comes whole (and the log says why), while the other still
// comes by ranges; both end installed.
TEST_F(RangedUpdateTest, APackWhoseIndexFailsComesWholeAndTheOthersStillByRanges) {
  fs::create_directories(channel.src("more"));
  for (int i = 0; i < 3; ++i)
    test::writeFile(channel.src("more/m" + std::to_string(i) + ".bin"), randomBytes(600'000, 40 + i));
  channel.publish("1.1.0", {"core=core", "more=more:more"});
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  test::writeFile(channel.src("core/data/t5.txt"), text(555));
  test::writeFile(channel.src("more/m1.bin"), randomBytes(600'000, 50));
  channel.publish("1.1.1", {"core=core", "more=more:more"});
  const auto& packs = channel.manifest().Payload.Packs;
  ASSERT_EQ(packs.size(), 2u);
  ASSERT_GE(packs[1].Size, kRangedMinPackSize);
  const std::string index = channel.served("indexes/" + packs[1].SHA256 + ".json");
  test::writeFile(index, test::readFile(index) + " ");
  logFrom = channel.accessLog().size();

  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(a.states().back(), "READY|Game ready");
  expectGameIs(channel, a);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "more/m" + std::to_string(i) + ".bin";
    EXPECT_TRUE(test::readFile(a.game(name)) == test::readFile(channel.src(name))) << name;
  }
  const auto ranged = packRequests(channel, packs[0].SHA256, logFrom);
  ASSERT_FALSE(ranged.empty());
  for (const auto& [range, status] : ranged) EXPECT_EQ(status, "206");
  const auto whole = packRequests(channel, packs[1].SHA256, logFrom);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], std::make_pair(std::string("-"), std::string("200")));
  EXPECT_NE(test::readFile(a.root / "data/logs/launcher.log").find("File index not used: the whole pack is fetched"),
            std::string::npos);
}

// Bytes that are not the signed ones (right length, wrong content: a damaged cache or a hostile server) are
// refused and nothing moves into the game folder; the files already staged and verified are kept, so the
// next run fetches only the rest.
TEST_F(RangedUpdateTest, WrongBytesAreRefusedWithNothingMovedAndTheNextRunResumes) {
  test::ChannelApp a(channel);
  installThenPublish(a, [&] {
    test::writeFile(channel.src("core/data/a.txt"), text(31));
    test::writeFile(channel.src("core/data/z.txt"), text(32));
  });
  const FileIndex index = servedIndex(channel);
  const FileIndexEntry* a0 = nullptr;
  const FileIndexEntry* z0 = nullptr;
  for (const auto& e : index.Entries) {
    if (e.Path == "data/a.txt") a0 = &e;
    if (e.Path == "data/z.txt") z0 = &e;
  }
  ASSERT_TRUE(a0 && z0);
  const std::string packPath = channel.served("packs/" + newSha + ".zip");
  const std::string pack = test::readFile(packPath);
  std::string damaged = pack;
  damaged[static_cast<std::size_t>(z0->Offset + z0->HeaderSize + z0->CompressedSize / 2)] ^= 0x20;
  test::writeFile(packPath, damaged);
  const std::string oldA = test::readFile(a.game("data/a.txt"));
  const std::string oldZ = test::readFile(a.game("data/z.txt"));
  const std::string records = test::readFile(a.root / "data/packs_applied.json");

  Error err = a.app.DownloadGamePacks(channel.manifestUrl());
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("range answer refused: data/z.txt"), std::string::npos) << err.text();
  EXPECT_EQ(test::readFile(a.game("data/a.txt")), oldA);
  EXPECT_EQ(test::readFile(a.game("data/z.txt")), oldZ);
  EXPECT_EQ(test::readFile(a.root / "data/packs_applied.json"), records);
  EXPECT_EQ(test::readFile(a.root / "staging/game/extract/core/data/a.txt"),
            test::readFile(channel.src("core/data/a.txt")))
      << "the verified file stays staged";
  EXPECT_FALSE(fs::exists(a.root / "staging/game/extract/core/data/z.txt"));

  // The channel mended: only z.txt's bytes are fetched again.
  test::writeFile(packPath, pack);
  const std::size_t before = channel.accessLog().size();
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  expectGameIs(channel, a);
  const auto again = packRequests(channel, newSha, before);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, "bytes=" + std::to_string(z0->Offset) + "-" + std::to_string(z0->rangeEnd() - 1));
}

// Where ranges do not pay or cannot be trusted, the whole pack comes as before, and the game still ends as the
// new version: no index published, an index document not signed by the channel's key, most of the pack
// changed.
TEST_F(RangedUpdateTest, FallsBackToTheWholePack) {
  struct Case {
    const char* name;
    std::function<void(test::Channel&)> change;  // after the new version is published
    bool mostChanged;
  };
  const std::vector<Case> cases = {
      {"no index document", [](test::Channel& ch) { fs::remove_all(ch.served("channels/stable/game/file_indexes")); },
       false},
      {"index document not signed by the key",
       [](test::Channel& ch) {
         const std::string doc = ch.served("channels/stable/game/file_indexes/1.0.1.json");
         std::string t = test::readFile(doc);
         t.replace(t.find("\"size\": "), 8, "\"size\": 1");
         test::writeFile(doc, t);
       },
       false},
      {"an index that is not the signed one",
       [](test::Channel& ch) {
         const std::string index = ch.served("indexes/" + ch.manifest().Payload.Packs[0].SHA256 + ".json");
         test::writeFile(index, test::readFile(index) + " ");
       },
       false},
      {"most of the pack changed", [](test::Channel&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Channel ch;
    makeGame(ch);
    ch.publish("1.0.0", {"core=core"});
    test::ChannelApp a(ch);
    ASSERT_FALSE(a.app.DownloadGamePacks(ch.manifestUrl()));
    test::writeFile(ch.src("core/data/t3.txt"), text(333));
    if (c.mostChanged) test::writeFile(ch.src("core/data/big.pak"), randomBytes((9 << 20) + 300, 70));
    ch.publish("1.0.1", {"core=core"});
    c.change(ch);
    const std::size_t from = ch.accessLog().size();
    ASSERT_FALSE(a.app.DownloadGamePacks(ch.manifestUrl()));
    expectGameIs(ch, a);
    const auto requests = packRequests(ch, packSha(ch), from);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (std::pair<std::string, std::string>{"-", "200"}));
  }
}

// The last status record, parsed.
nlohmann::json lastStatus(const test::ChannelApp& a) {
  return nlohmann::json::parse(a.shell.eventsNamed("status").back());
}

// The update check offers the update at the size of what changed, not of the changed pack: one text file and
// its index, from the new index and the one kept at install.
TEST_F(RangedUpdateTest, TheUpdateCheckCountsOnlyTheBytesToFetch) {
  test::ChannelApp a(channel);
  installThenPublish(a, [&] { test::writeFile(channel.src("core/data/t5.txt"), text(555)); });
  const GameUpdateCheck found = a.app.CheckForGameUpdate();
  ASSERT_TRUE(found.Available);
  const FileIndex index = servedIndex(channel);
  std::int64_t changed = 0;
  for (const auto& e : index.Entries) {
    if (e.Path == "data/t5.txt") changed = e.HeaderSize + e.CompressedSize;
  }
  const auto indexBytes =
      static_cast<std::int64_t>(test::readFile(channel.served("indexes/" + newSha + ".json")).size());
  EXPECT_EQ(found.DownloadBytes, changed + indexBytes);
  EXPECT_LT(found.DownloadBytes, index.PackSize / 100);
}

// Verify files reads every installed file against the signed index and fetches only the damaged and missing
// ones, as ranges of the installed pack: a changed text file, a deleted one and a megabyte overwritten inside
// the large stored file (only its chunks come). The closing record says how many were mended and names them
// under its detail; the game ends byte for byte as published. Verifying the intact game then fetches nothing.
TEST_F(RangedUpdateTest, VerifyFetchesOnlyTheDamagedFilesAndNamesThem) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  test::writeFile(a.game("data/t7.txt"), "changed by a player's tool");
  fs::remove(a.game("data/t8.txt"));
  {
    std::string big = test::readFile(a.game("data/big.pak"));
    big.replace(5 << 20, 1 << 20, randomBytes(1 << 20, 5));
    test::writeFile(a.game("data/big.pak"), big);
  }
  const std::size_t from = channel.accessLog().size();

  ASSERT_FALSE(a.app.VerifyGameFiles(channel.manifestUrl()));
  expectGameIs(channel, a);
  const auto states = a.states();
  EXPECT_NE(std::find(states.begin(), states.end(), "VERIFYING_GAME|Verifying game files..."), states.end());
  EXPECT_EQ(states.back(), "READY|Game files verified: 3 damaged or missing files repaired");
  EXPECT_EQ(lastStatus(a)["detail"], "data/big.pak\ndata/t7.txt\ndata/t8.txt");

  const auto requests = packRequests(channel, oldSha, from);
  ASSERT_FALSE(requests.empty());
  for (const auto& [range, status] : requests) EXPECT_EQ(status, "206") << range;
  const FileIndex index = servedIndex(channel);
  std::int64_t least = 1 << 20;  // the overwritten megabyte, one chunk
  for (const auto& e : index.Entries) {
    if (e.Path == "data/t7.txt" || e.Path == "data/t8.txt") least += e.CompressedSize;
  }
  EXPECT_LE(rangeBytes(requests), least + 3 * kRangeMergeGap + 4096);

  const std::size_t again = channel.accessLog().size();
  ASSERT_FALSE(a.app.VerifyGameFiles(channel.manifestUrl()));
  std::size_t files = 0;
  for (const auto& e : index.Entries) files += e.isDir() ? 0 : 1;
  EXPECT_EQ(a.states().back(), "READY|Game files verified: all " + std::to_string(files) + " files are intact");
  EXPECT_TRUE(packRequests(channel, oldSha, again).empty());
}

// A repair with the channel's index no longer downloads the whole pack: it mends a deleted file with one
// range, and trusts no byte on the disk that the index does not vouch for (a file of the right size with other
// bytes is mended too). Without the index it still fetches the whole pack.
TEST_F(RangedUpdateTest, RepairWithAnIndexFetchesOnlyWhatIsDamaged) {
  test::ChannelApp a(channel);
  ASSERT_FALSE(a.app.DownloadGamePacks(channel.manifestUrl()));
  fs::remove(a.game("data/a.txt"));
  std::string z = test::readFile(a.game("data/z.txt"));
  z[10] ^= 1;
  test::writeFile(a.game("data/z.txt"), z);
  const std::size_t from = channel.accessLog().size();
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));
  expectGameIs(channel, a);
  EXPECT_EQ(a.states().back(), "READY|Game ready");
  const auto requests = packRequests(channel, oldSha, from);
  ASSERT_EQ(requests.size(), 2u) << "a.txt and z.txt lie at the two ends of the pack";
  for (const auto& [range, status] : requests) EXPECT_EQ(status, "206") << range;
  EXPECT_LT(rangeBytes(requests), servedIndex(channel).PackSize / 100);

  fs::remove_all(channel.served("channels/stable/game/file_indexes"));
  fs::remove(a.game("data/a.txt"));
  const std::size_t before = channel.accessLog().size();
  ASSERT_FALSE(a.app.RepairGamePacks(channel.manifestUrl()));
  expectGameIs(channel, a);
  const auto whole = packRequests(channel, oldSha, before);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (std::pair<std::string, std::string>{"-", "200"}));
}

// The answers to a range request that are refused before a byte of them is used, and the one that sends the
// caller to the whole file.
TEST(RangeFetch, RefusesAnswersThatAreNotTheRangeAsked) {
  test::TempDir tmp;
  const auto certs = test::makeTestCertificates(tmp / "certs");
  const std::string body = randomBytes(100'000, 3);
  test::FaultServer server(certs, body);
  HttpClientSettings settings;
  settings.ExtraCaBundle = certs.CaPem;
  HttpClient client(settings);
  const ByteRange range{1000, 50'999};
  struct Case {
    const char* path;
    std::int64_t total;
    const Error* is;  // null: accepted
    const char* text;
  };
  const std::vector<Case> cases = {
      {"/closed-ranges", 100'000, nullptr, ""},
      {"/closed-ranges", 100'001, &errRangeRefused(), "Content-Range \"bytes 1000-50999/100000\""},
      {"/range-shifted", 100'000, &errRangeRefused(), "Content-Range \"bytes 1001-51000/100000\""},
      {"/file", 100'000, &errRangeRefused(), "Content-Range \"bytes 1000-99999/100000\""},
      {"/range-multipart", 100'000, &errRangeRefused(), "a multipart answer"},
      {"/range-cut", 100'000, nullptr, ""},
      {"/ignore-range", 100'000, &errRangesNotServed(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got;
    Error err =
        fetchRange(client, Context::background(), server.url(c.path), range, c.total, [&](std::string_view d) -> Error {
          got.append(d);
          return {};
        });
    if (std::string(c.path) == "/range-cut") {
      ASSERT_TRUE(err) << "a cut answer is never taken whole";
      EXPECT_LT(got.size(), static_cast<std::size_t>(range.size()));
      continue;
    }
    if (!c.is) {
      ASSERT_FALSE(err) << err.text();
      EXPECT_TRUE(got == body.substr(1000, 50'000));
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(is(err, *c.is)) << err.text();
    EXPECT_NE(err.text().find(c.text), std::string::npos) << err.text();
    EXPECT_TRUE(got.empty()) << "no byte of a refused answer reaches the caller";
  }
  EXPECT_EQ(server.requests("GET", "/closed-ranges").at(0).Range, "bytes=1000-50999");
  // A range outside the signed size is never asked for.
  Error outside = fetchRange(client, Context::background(), server.url("/closed-ranges"), {99'000, 100'000}, 100'000,
                             [](std::string_view) { return Error{}; });
  EXPECT_TRUE(is(outside, errRangeRefused()));
  EXPECT_EQ(server.requests("GET", "/closed-ranges").size(), 2u);
}

TEST(RangeFetch, MergesNeighboursAndBoundsTheRequests) {
  struct Case {
    std::vector<ByteRange> in;
    std::int64_t gap;
    std::size_t max;
    std::vector<ByteRange> out;
  };
  const std::vector<Case> cases = {
      {{{0, 9}, {10, 19}}, 0, 10, {{0, 19}}},
      {{{20, 29}, {0, 9}}, 5, 10, {{0, 9}, {20, 29}}},
      {{{20, 29}, {0, 9}}, 10, 10, {{0, 29}}},
      {{{0, 9}, {5, 7}}, 0, 10, {{0, 9}}},
      {{{0, 9}, {100, 109}, {120, 129}, {1000, 1009}}, 0, 2, {{0, 129}, {1000, 1009}}},
      {{{0, 9}, {100, 109}, {120, 129}}, 0, 1, {{0, 129}}},
      {{}, 0, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mergeRanges(c.in, c.gap, c.max), c.out);
}

}  // namespace
}  // namespace vessa
