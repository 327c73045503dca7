// The page's call, reply and event messages, which every desktop shell moves between its web view and the
// bridge: decoding, the envelopes, and a call that goes through the real bridge and comes back intact.
#include "shell/transport/call_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "core/app/app.h"
#include "core/common/paths.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa::transport {
namespace {

using nlohmann::json;

TEST(CallMessage, DecodesWhatThePageSendsAndRefusesTheRest) {
  auto ok = parseCallMessage(R"({"id":12,"method":"StartGame","args":[{"resolutionIndex":2},"x",null]})");
  ASSERT_FALSE(ok.err) << ok.err.text();
  EXPECT_EQ(ok.value.id, 12);
  EXPECT_EQ(ok.value.method, "StartGame");
  ASSERT_EQ(ok.value.args.size(), 3u);
  EXPECT_EQ(ok.value.args[0]["resolutionIndex"], 2);
  EXPECT_TRUE(ok.value.args[2].is_null());

  auto noArgs = parseCallMessage(R"({"id":1,"method":"GetStatus"})");
  ASSERT_FALSE(noArgs.err);
  EXPECT_TRUE(noArgs.value.args.empty());

  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"", "bridge message is not valid JSON"},
      {"{\"id\":1,", "bridge message is not valid JSON"},
      {"[1,2]", "bridge message is not an object but array"},
      {R"({"method":"GetStatus"})", "bridge message has no integer \"id\""},
      {R"({"id":"1","method":"GetStatus"})", "bridge message has no integer \"id\""},
      {R"({"id":1.5,"method":"GetStatus"})", "bridge message has no integer \"id\""},
      {R"({"id":1})", "bridge message has no operation name in \"method\""},
      {R"({"id":1,"method":""})", "bridge message has no operation name in \"method\""},
      {R"({"id":1,"method":["GetStatus"]})", "bridge message has no operation name in \"method\""},
      {R"({"id":1,"method":"GetStatus","args":{"0":1}})", "bridge message \"args\" is not an array but object"},
  };
  for (const auto& c : bad) {
    auto r = parseCallMessage(c.text);
    EXPECT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err.text().substr(0, std::string(c.error).size()), c.error) << c.text << " -> " << r.err.text();
  }
}

TEST(CallMessage, ReplyEnvelopeCarriesResultsAndErrorTextsIntact) {
  EXPECT_EQ(replyEnvelope(3, {true, R"({"state":"READY"})", {}}), R"({"id":3,"ok":true,"result":{"state":"READY"}})");
  EXPECT_EQ(replyEnvelope(4, {true, "", {}}), R"({"id":4,"ok":true,"result":null})");
  // An error text that would end a script element or a string literal stays inert data.
  const std::string nasty = "</script><script>alert(1)</script> \"q\" \\ \xE2\x80\xA8 \x01";
  const std::string text = replyEnvelope(5, {false, {}, nasty});
  EXPECT_EQ(text.find("</script>"), std::string::npos) << text;
  json j = json::parse(text);
  EXPECT_EQ(j["id"], 5);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["error"], nasty);
}

TEST(CallMessage, EventEnvelopeCarriesTheValueAsJson) {
  json j = json::parse(eventEnvelope("status", R"({"state":"READY","message":"</script>"})"));
  EXPECT_EQ(j["event"], "status");
  EXPECT_EQ(j["data"]["state"], "READY");
  EXPECT_EQ(j["data"]["message"], "</script>");
  EXPECT_TRUE(json::parse(eventEnvelope("log", ""))["data"].is_null());
  // A name is a JSON string, whatever it holds.
  EXPECT_EQ(json::parse(eventEnvelope("a\"b", "1"))["event"], "a\"b");
}

// The page's text goes through the real operation table and the application object; what comes back is the
// envelope the page's promise settles with.
class AnswerCallTest : public ::testing::Test {
 protected:
  AnswerCallTest() : app([this]() -> Result<Paths> { return {pathsFromRoot(dir.path()), {}}; }) {
    app.attachShell(&shell);
  }

  // Sends `text` and waits for its reply envelope, parsed.
  json roundTrip(const std::string& text) {
    std::promise<std::string> p;
    Error err = answerCallMessage(
        text,
        [this](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
          Bridge::instance().call(app, method, args, std::move(done));
        },
        [&p](std::string envelope) { p.set_value(std::move(envelope)); });
    EXPECT_FALSE(err) << err.text();
    if (err) return json();
    return json::parse(p.get_future().get());
  }

  test::TempDir dir;
  test::RecordingShell shell;
  App app;
};

TEST_F(AnswerCallTest, ResultsAndErrorsComeBackUnderTheCallsId) {
  json status = roundTrip(R"({"id":41,"method":"GetStatus","args":[]})");
  EXPECT_EQ(status["id"], 41);
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["result"]["state"], "BOOT");
  EXPECT_EQ(status["result"]["message"], "Starting launcher...");

  // An operation with no result resolves with null.
  json shown = roundTrip(R"({"id":42,"method":"ShowWindow"})");
  EXPECT_EQ(shown["ok"], true);
  EXPECT_TRUE(shown.contains("result") && shown["result"].is_null()) << shown;

  // The operation's own error text, and the bridge's refusals, reach the page as they were made.
  // The address comes back inside the error text; quotes and markup in it survive both ways.
  const std::string url = "https://elsewhere.invalid/\"</script>\u2028.json";
  json refused = roundTrip(json{{"id", 43}, {"method", "FetchGamePacksManifest"}, {"args", {url}}}.dump());
  EXPECT_EQ(refused["id"], 43);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "game manifest host not allowed: " + url) << refused;

  json unknown = roundTrip(R"({"id":44,"method":"NoSuchThing"})");
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "unknown operation: NoSuchThing");

  json arity = roundTrip(R"({"id":45,"method":"StartGame","args":[]})");
  EXPECT_EQ(arity["id"], 45);
  EXPECT_EQ(arity["ok"], false);
  EXPECT_EQ(arity["error"].get<std::string>().rfind("StartGame: expected 1 argument(s), got 0", 0), 0u) << arity;
}

TEST_F(AnswerCallTest, TextThatIsNoCallRunsNothingAndRepliesNothing) {
  bool ran = false, replied = false;
  Error err = answerCallMessage(
      R"({"method":"HideWindow"})",
      [&ran](const std::string&, const std::vector<Json>&, std::function<void(BridgeReply)>) { ran = true; },
      [&replied](std::string) { replied = true; });
  EXPECT_EQ(err.text(), "bridge message has no integer \"id\"");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace vessa::transport
