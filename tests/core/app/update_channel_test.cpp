// The player's choice of update channel against a real channel published by the tool and served over HTTPS.
#include "core/app/update_channel.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/channel_fixture.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

void release(test::Channel& ch, const std::string& version, const std::string& channelName) {
  test::writeFile(ch.src("core/main.exe"), "game program");
  test::writeFile(ch.src("core/Main.dll"), "main library");
  test::writeFile(ch.src("core/Cindral.vld"), "data of " + version);
  ch.publish(version, {"core=core"}, channelName);
}

TEST(UpdateChannel, ABetaPlayerGetsTheBetaAStableOneStaysAndLeavingBetaNeverGoesBack) {
  test::Channel channel;
  release(channel, "1.2.0", "stable");
  release(channel, "1.3.0-beta.2", "beta");
  test::ChannelApp stable(channel);
  test::ChannelApp beta(channel);
  EXPECT_FALSE(beta.app.GetReceiveBetaUpdates()) << "stable until chosen";
  ASSERT_FALSE(beta.app.SetReceiveBetaUpdates(true));
  EXPECT_TRUE(beta.app.GetReceiveBetaUpdates());
  EXPECT_EQ(beta.app.GameManifestUrl(), channel.manifestUrl("beta"));
  EXPECT_EQ(stable.app.GameManifestUrl(), channel.manifestUrl());

  // Both pages ask for the stable manifest, as pages always have; the choice is the launcher's.
  ASSERT_FALSE(stable.app.DownloadGamePacks(channel.manifestUrl()));
  ASSERT_FALSE(beta.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(stable.app.ReadGameVersion().value, "1.2.0");
  EXPECT_EQ(test::readFile(stable.game("Cindral.vld")), "data of 1.2.0");
  EXPECT_EQ(beta.app.ReadGameVersion().value, "1.3.0-beta.2");
  EXPECT_EQ(test::readFile(beta.game("Cindral.vld")), "data of 1.3.0-beta.2");

  release(channel, "1.3.0-beta.3", "beta");
  EXPECT_FALSE(stable.app.CheckForGameUpdate().Available) << "a beta never reaches a stable player";
  GameUpdateCheck next = beta.app.CheckForGameUpdate();
  EXPECT_TRUE(next.Available);
  EXPECT_EQ(next.Version, "1.3.0-beta.3");

  // Leaving beta: stable 1.2.0 lies below the installed beta, so nothing is offered and nothing goes back.
  ASSERT_FALSE(beta.app.SetReceiveBetaUpdates(false));
  EXPECT_FALSE(beta.app.CheckForGameUpdate().Available);
  Error back = beta.app.DownloadGamePacks(channel.manifestUrl());
  EXPECT_NE(back.text().find("game manifest version 1.2.0 is older than the installed version 1.3.0-beta.2"),
            std::string::npos)
      << back.text();
  EXPECT_EQ(beta.app.ReadGameVersion().value, "1.3.0-beta.2");
  EXPECT_EQ(test::readFile(beta.game("Cindral.vld")), "data of 1.3.0-beta.2");

  // Once stable passes it (1.3.0 above 1.3.0-beta.2), the former beta player moves on with everyone.
  release(channel, "1.3.0", "stable");
  GameUpdateCheck passed = beta.app.CheckForGameUpdate();
  EXPECT_TRUE(passed.Available);
  EXPECT_EQ(passed.Version, "1.3.0");
  ASSERT_FALSE(beta.app.DownloadGamePacks(channel.manifestUrl()));
  EXPECT_EQ(beta.app.ReadGameVersion().value, "1.3.0");
  EXPECT_EQ(test::readFile(beta.game("Cindral.vld")), "data of 1.3.0");
}

TEST(UpdateChannel, TheStoredChoiceReadsAsStableUnlessItSaysBeta) {
  for (const char* text : {"", "{", "[]", "{\"channel\":\"nightly\"}", "{\"channel\":1}", "{\"channel\":\"stable\"}"}) {
    EXPECT_EQ(decodeUpdateChannel(text), kStableUpdateChannel) << text;
  }
  EXPECT_EQ(decodeUpdateChannel(encodeUpdateChannel(kBetaUpdateChannel)), kBetaUpdateChannel);
}

}  // namespace
}  // namespace vessa
