/*
 * Checks the status record the page shows, both as JSON text and as state held by the App.
 * Optional members are written only when filled, in a fixed order that ends with updatedAt.
 * setStatus replaces the stored record as a whole, stamps it with the current time and sends it to
 * the shell if one is attached; GetStatus hands back the latest record, or a starting one if none
 * was set. Several threads may do this at once without a reader seeing parts of two records.
 */
#include "core/common/status.h"
#include "core/app/app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "support/recording_shell.h"

namespace vessa {
namespace {

// State, message and updatedAt are written even though the message is empty; the other members are
// left out while they hold nothing.
TEST(Status, WireFormLeavesOutEmptyMembers) {
  Status s;
  s.State = "READY";
  s.UpdatedAt = 1700000000123;
  EXPECT_EQ(toJson(s), R"({"state":"READY","message":"","updatedAt":1700000000123})");

  s.Message = "Downloading missing packs...";
  s.Detail = "core <1/2>";
  s.Progress = 0.5;
  s.BytesDone = 10;
  // A negative total is still written, since it is zero that counts as not filled.
  s.BytesTotal = -1;
  s.SpeedBps = 3;
  s.EtaSec = 4;
  s.LauncherVersion = "";  // never filled, never written
  s.GameBuild = "1.2.3";
  // Members follow the writer's order and not that of the assignments: updatedAt was set first and
  // still comes last.
  EXPECT_EQ(toJson(s), R"({"state":"READY","message":"Downloading missing packs...","detail":"core \u003c1/2\u003e",)"
                       R"("progress":0.5,"bytesDone":10,"bytesTotal":-1,"speedBps":3,"etaSec":4,"gameBuild":"1.2.3",)"
                       R"("updatedAt":1700000000123})");
}

TEST(Status, GetStatusBeforeAnyRecordAnswersBoot) {
  App app;
  Status first = app.GetStatus();
  EXPECT_EQ(first.State, "BOOT");
  EXPECT_EQ(first.Message, "Starting launcher...");
  EXPECT_GT(first.UpdatedAt, 1600000000000);
  // The times are in milliseconds, so without a pause both calls could fall on the same one and
  // the strict comparison would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(app.GetStatus().UpdatedAt, first.UpdatedAt) << "not stored: each call answers the current time";
}

TEST(Status, SetStatusStampsStoresAndPublishesWholeRecords) {
  App app;
  Status stamped = statusOf("READY", "Ready");
  // A stamp far in the past, which no real clock reading can equal.
  stamped.UpdatedAt = 42;
  app.setStatus(stamped);
  EXPECT_EQ(app.GetStatus().Message, "Ready");
  EXPECT_NE(app.GetStatus().UpdatedAt, 42) << "the caller's stamp is replaced";

  test::RecordingShell shell;
  app.attachShell(&shell);
  // A record with a detail goes first, so that a detail left over in the later READY records would
  // show.
  app.setStatus(statusOf("ERROR", "Game update failed", "http 404"));
  app.setStatus(statusOf("READY", "Ready"));
  app.setStatus(statusOf("READY", "Ready"));  // identical records are sent again
  auto sent = shell.eventsNamed("status");
  ASSERT_EQ(sent.size(), 3u) << "no event for the record stored before the shell existed";
  auto json = nlohmann::json::parse(sent[0]);
  EXPECT_EQ(json["detail"], "http 404");
  // What was sent last and what is stored must be the same record, time stamp included.
  EXPECT_EQ(sent[2], toJson(app.GetStatus()));
  EXPECT_FALSE(nlohmann::json::parse(sent[2]).contains("detail")) << "nothing carried over";
}

TEST(Status, ConcurrentWritersNeverMixRecords) {
  App app;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&app, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string tag = std::to_string(t);
        // Message and detail get the same tag, so a record mixed from two writers shows up as a
        // pair that differs.
        app.setStatus(statusOf("DOWNLOADING_GAME", tag, tag));
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    Status s = app.GetStatus();
    // The starting record may still be read before the first write; its message and detail are not
    // a matching pair, so it is passed over.
    if (s.State == "DOWNLOADING_GAME") {
      ASSERT_EQ(s.Message, s.Detail);
    }
  }
  for (auto& w : writers) w.join();
}

// An unchecked game counts as not healthy, with a reason saying so and no missing files claimed.
TEST(Status, GameHealthBeforeAnyCheck) {
  App app;
  GameHealthStatus h = app.GetGameHealth();
  EXPECT_FALSE(h.OK);
  EXPECT_EQ(h.Reason, "Health not checked yet");
  EXPECT_TRUE(h.Missing.empty());
  EXPECT_EQ(app.GetPaths().Root, "");
  EXPECT_EQ(app.GetPaths().Logs, "");
}

TEST(Status, FailureReasonAndUpdateNewsOnTheWire) {
  Status s = statusOf("ERROR", "Game update failed", "http 503");
  s.Reason = "The update server has a problem right now";
  s.NextStep = "Retry later";
  s.Playable = true;
  s.UpdateVersion = "1.1.0";
  s.UpdateBytes = 2048;
  s.UpdateNote = "Could not check for game updates: could not reach the update server";
  s.UpdatedAt = 5;
  EXPECT_EQ(toJson(s), R"({"state":"ERROR","message":"Game update failed","detail":"http 503",)"
                       R"("reason":"The update server has a problem right now","nextStep":"Retry later",)"
                       R"("playable":true,"updateVersion":"1.1.0","updateBytes":2048,)"
                       R"("updateNote":"Could not check for game updates: could not reach the update server",)"
                       R"("updatedAt":5})");
}

TEST(Status, WaitingPausedAndSpeedLimitOnTheWire) {
  Status s = statusOf("DOWNLOADING_GAME", "Waiting for the server\u2026", "core");
  s.Waiting = true;
  s.RetryInSec = 3;
  s.Paused = true;
  s.SpeedLimitBps = 1048576;
  s.UpdatedAt = 7;
  // The ellipsis goes out as plain UTF-8, unlike < and >, which are escaped.
  EXPECT_EQ(toJson(s), R"({"state":"DOWNLOADING_GAME","message":"Waiting for the server…","detail":"core",)"
                       R"("waiting":true,"retryInSec":3,"paused":true,"speedLimitBps":1048576,"updatedAt":7})");
  // Back at false and zero, the members must vanish again, so a page cannot take "not waiting" for
  // a value.
  s.Waiting = false, s.RetryInSec = 0, s.Paused = false, s.SpeedLimitBps = 0;
  EXPECT_EQ(toJson(s).find("waiting"), std::string::npos);
  EXPECT_EQ(toJson(s).find("retryInSec"), std::string::npos);
  EXPECT_EQ(toJson(s).find("paused"), std::string::npos);
  EXPECT_EQ(toJson(s).find("speedLimitBps"), std::string::npos);
}

TEST(Status, InstalledVersionAndDiskNeedOnTheWireOnlyWhenKnown) {
  Status s = statusOf("READY", "Ready");
  s.InstalledVersion = "1.2.0";
  // 70 << 20 is 73400320 bytes. The free space below, 1LL << 40, does not fit in 32 bits, so it
  // also shows that the writer keeps the full 64-bit value.
  s.NeededBytes = 70 << 20;
  s.FreeBytes = 1LL << 40;
  s.UpdatedAt = 9;
  EXPECT_EQ(toJson(s), R"({"state":"READY","message":"Ready","installedVersion":"1.2.0",)"
                       R"("neededBytes":73400320,"freeBytes":1099511627776,"updatedAt":9})");
  s.InstalledVersion.clear(), s.NeededBytes = 0, s.FreeBytes = 0;
  EXPECT_EQ(toJson(s), R"({"state":"READY","message":"Ready","updatedAt":9})");
}

}  // namespace
}  // namespace vessa
