// The Win32 view's message channel and navigation rule, without the view: calls from the page's origin go
// to the operations and come back under their id, replies for an older document are dropped, anything from
// elsewhere is refused, and events reach the page as envelopes.
#include "shell/win/page_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vessa::win {
namespace {

using nlohmann::json;

TEST(WinPageNavigation, OnlyThePagesOriginLoads) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {kPageStartUri, true},
      {"https://vessa-launcher.invalid/#/settings", true},
      {"https://vessa-launcher.invalid/assets/app.js", true},
      {"https://example.com/", false},
      {"http://vessa-launcher.invalid/", false},
      {"https://vessa-launcher.invalid.example.com/", false},
      {"file:///C:/Windows/win.ini", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allowNavigation(c.uri), c.allowed) << c.uri;
  EXPECT_EQ(std::string(kPageRequestFilter), std::string(kPageOrigin) + "/*");
}

// A channel whose GUI thread is a queue the test runs by hand, and whose operations finish when told to.
class PageChannelTest : public ::testing::Test {
 protected:
  struct Call {
    std::string method;
    std::vector<Json> args;
    std::function<void(BridgeReply)> done;
  };

  PageChannel channel{
      [this](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
        calls.push_back({method, args, std::move(done)});
      },
      [this](std::function<void()> task) { gui.push_back(std::move(task)); },
      [this](const std::string& text) { posted.push_back(json::parse(text)); }};
  std::vector<Call> calls;
  std::deque<std::function<void()>> gui;
  std::vector<json> posted;

  void runGui() {
    while (!gui.empty()) {
      auto task = std::move(gui.front());
      gui.pop_front();
      task();
    }
  }
  Error receive(const std::string& text, std::string_view source = kPageStartUri) {
    return channel.receive(source, &text);
  }
};

TEST_F(PageChannelTest, CallsComeBackUnderTheirIdOnTheGuiThread) {
  ASSERT_FALSE(receive(R"({"id":7,"method":"CheckGameHealth","args":[]})"));
  ASSERT_FALSE(receive(R"({"id":8,"method":"StartGame","args":[{"resolutionIndex":2}]})"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "CheckGameHealth");
  EXPECT_EQ(calls[1].args.at(0)["resolutionIndex"], 2);

  // Finished out of order, on another thread's behalf: nothing reaches the view until the GUI thread runs.
  calls[1].done({false, {}, "Game is already running"});
  calls[0].done({true, R"({"ok":true})", {}});
  EXPECT_TRUE(posted.empty());
  runGui();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], json::parse(R"({"id":8,"ok":false,"error":"Game is already running"})"));
  EXPECT_EQ(posted[1], json::parse(R"({"id":7,"ok":true,"result":{"ok":true}})"));
}

TEST_F(PageChannelTest, RepliesForAnOlderDocumentAreDropped) {
  ASSERT_FALSE(receive(R"({"id":1,"method":"GetStatus"})"));
  channel.documentStarting();  // a reload: the new document's first call is id 1 again
  ASSERT_FALSE(receive(R"({"id":1,"method":"GetStatus"})"));
  calls[0].done({true, R"("old")", {}});
  calls[1].done({true, R"("new")", {}});
  runGui();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["result"], "new");

  // A reply that finishes after its document went, but before the GUI thread got to it, is dropped too.
  ASSERT_FALSE(receive(R"({"id":2,"method":"GetStatus"})"));
  calls[2].done({true, "1", {}});
  channel.documentStarting();
  runGui();
  EXPECT_EQ(posted.size(), 1u);
}

TEST_F(PageChannelTest, OtherOriginsAndNonCallsAreRefused) {
  // Another origin never reaches the operations, even with a perfect call, and gets no answer.
  for (const char* source : {"https://example.com/", "about:blank", "http://vessa-launcher.invalid/", ""}) {
    Error err = receive(R"({"id":1,"method":"GetStatus"})", source);
    ASSERT_TRUE(err) << source;
    EXPECT_NE(err.text().find("not the launcher's page"), std::string::npos) << err.text();
  }
  EXPECT_TRUE(channel.receive(kPageStartUri, nullptr)) << "a message that is not a string";

  // From the page: a message that names its call gets its promise rejected; one that does not, nothing.
  Error named = receive(R"({"id":5,"method":""})");
  ASSERT_TRUE(named);
  Error unnamed = receive(R"({"method":"GetStatus"})");
  ASSERT_TRUE(unnamed);
  ASSERT_TRUE(receive("not json"));
  runGui();
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["id"], 5);
  EXPECT_EQ(posted[0]["ok"], false);
  EXPECT_EQ(posted[0]["error"], named.text());
}

TEST_F(PageChannelTest, EventsReachThePageAsEnvelopes) {
  channel.emitEvent("status", R"({"state":"READY","message":"Ready"})");
  channel.emitEvent("log", "");
  EXPECT_TRUE(posted.empty());
  runGui();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0], json::parse(R"({"event":"status","data":{"state":"READY","message":"Ready"}})"));
  EXPECT_EQ(posted[1], json::parse(R"({"event":"log","data":null})"));
}

}  // namespace
}  // namespace vessa::win
