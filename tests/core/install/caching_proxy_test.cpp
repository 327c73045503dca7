// An update by ranges through a caching reverse proxy (nginx with the slice module), as a CDN or a LAN cache
// stands between the channel and the players.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "core/app/app.h"
#include "support/channel_fixture.h"
#include "support/nginx_server.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

using test::randomBytes;

std::string text(int seed) {
  std::string out;
  for (int i = 0; i < 300; ++i)
    out += "line " + std::to_string(i * 7 + seed) + " of file " + std::to_string(seed) + "\n";
  return out;
}

// A pack of a large stored file (indexed in 1 MiB chunks) among small deflated ones.
void makeGame(const test::Channel& ch) {
  fs::create_directories(ch.src("core/data"));
  test::copyExecutable(VESSA_GAME_PROBE, ch.src("core/main.exe"));
  test::writeFile(ch.src("core/Cindral.vld"), "cindral data");
  test::writeFile(ch.src("core/Main.dll"), "main library");
  test::writeFile(ch.src("core/data/big.pak"), randomBytes((9 << 20) + 300, 7));
  for (int i = 0; i < 20; ++i) test::writeFile(ch.src("core/data/t" + std::to_string(i) + ".txt"), text(100 + i));
}

// Every file below the pack's source folder, byte for byte in the game folder.
void expectGameIs(const test::Channel& ch, const test::ChannelApp& a) {
  for (const auto& e : fs::recursive_directory_iterator(ch.src("core"))) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), ch.src("core")).string();
    EXPECT_TRUE(test::readFile(a.game(rel)) == test::readFile(e.path())) << rel;
  }
}

// The lines of `log` from line `from` on that ask for a file under `prefix`.
std::vector<std::string> requestsUnder(const std::vector<std::string>& log, std::size_t from,
                                       const std::string& prefix) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < log.size(); ++i) {
    if (log[i].find(" " + prefix) != std::string::npos) out.push_back(log[i]);
  }
  return out;
}

// The first launcher's update by ranges goes through the proxy, which fetches the 1 MiB slices the ranges
// cover from the origin; the game ends byte for byte as the new version. A second launcher with the same old
// game updates by the same ranges, and the proxy answers them from its cache: the origin sees no request for
// a pack or an index.
TEST(CachingProxyTest, RangedUpdateIsServedFromTheProxysSlicesTheSecondTime) {
  test::Channel channel;
  test::TempDir proxyDir;
  test::NginxServer proxy(test::ProxyOrigin{channel.url(""), channel.caFile(), {"/packs/", "/indexes/"}},
                          channel.certificates(), proxyDir / "nginx");
  channel.setPublicBaseUrl(proxy.url(""));
  const std::string manifestUrl = proxy.url("/channels/stable/game/game_manifest.json");
  makeGame(channel);
  channel.publish("1.0.0", {"core=core"});
  test::ChannelApp first(channel);
  test::ChannelApp second(channel);
  ASSERT_FALSE(first.app.DownloadGamePacks(manifestUrl));
  ASSERT_FALSE(second.app.DownloadGamePacks(manifestUrl));

  test::writeFile(channel.src("core/data/t5.txt"), text(555));
  test::writeFile(channel.src("core/data/new.txt"), text(9));
  std::string big = test::readFile(channel.src("core/data/big.pak"));
  big.replace(3 * (1 << 20) + 100, 1 << 20, randomBytes(1 << 20, 99));
  test::writeFile(channel.src("core/data/big.pak"), big);
  channel.publish("1.0.1", {"core=core"});
  const std::string sha = channel.manifest().Payload.Packs.at(0).SHA256;
  const std::int64_t packSize = channel.manifest().Payload.Packs.at(0).Size;
  const std::string pack = "/packs/" + sha + ".zip";

  std::size_t originFrom = channel.accessLog().size();
  std::size_t proxyFrom = proxy.accessLog().size();
  ASSERT_FALSE(first.app.DownloadGamePacks(manifestUrl));
  expectGameIs(channel, first);
  EXPECT_NE(test::readFile(first.root / "data/packs_applied.json").find(sha), std::string::npos);
  const std::regex rangeAnswer(".* \"bytes=\\d+-\\d+\" 206");
  auto asked = requestsUnder(proxy.accessLog(), proxyFrom, pack);
  ASSERT_FALSE(asked.empty());
  for (const auto& line : asked) EXPECT_TRUE(std::regex_match(line, rangeAnswer)) << line;
  // The origin was asked for whole 1 MiB slices, and only for those the ranges cover.
  auto fetched = requestsUnder(channel.accessLog(), originFrom, pack);
  ASSERT_FALSE(fetched.empty());
  EXPECT_LT(fetched.size(), static_cast<std::size_t>(packSize >> 20));
  const std::regex slice(".* \"bytes=(\\d+)-(\\d+)\" 206");
  for (const auto& line : fetched) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, slice)) << line;
    const std::int64_t from = std::stoll(m[1]);
    const std::int64_t to = std::stoll(m[2]);
    EXPECT_EQ(from % (1 << 20), 0) << line;
    EXPECT_TRUE((to + 1) % (1 << 20) == 0 || to + 1 == packSize) << line;
  }

  originFrom = channel.accessLog().size();
  proxyFrom = proxy.accessLog().size();
  ASSERT_FALSE(second.app.DownloadGamePacks(manifestUrl));
  expectGameIs(channel, second);
  EXPECT_NE(test::readFile(second.root / "data/packs_applied.json").find(sha), std::string::npos);
  asked = requestsUnder(proxy.accessLog(), proxyFrom, pack);
  ASSERT_FALSE(asked.empty()) << "the second update was by ranges too";
  for (const auto& line : asked) EXPECT_TRUE(std::regex_match(line, rangeAnswer)) << line;
  const auto originLog = channel.accessLog();
  EXPECT_TRUE(requestsUnder(originLog, originFrom, "/packs/").empty()) << originLog.back();
  EXPECT_TRUE(requestsUnder(originLog, originFrom, "/indexes/").empty()) << originLog.back();
}

}  // namespace
}  // namespace vessa
