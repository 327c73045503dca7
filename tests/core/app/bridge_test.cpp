/*
 * Tests the calls a page makes by name, from decoding their JSON arguments to the reply, and the
 * window, tray and close actions behind them. The bridge looks up the name, checks the number of
 * arguments, converts each one and runs the operation on another thread, which delivers the reply
 * to a callback. The fixture waits for that reply and then looks at what the recording shell was
 * asked to do. Its App works in a temporary folder.
 */
#include "core/app/bridge.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/app/app.h"
#include "support/app_internals.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

TEST(JsonDecode, StrictConversions) {
  struct Case {
    const char* json;
    // One flag for each target type, telling whether this JSON value may be converted to it.
    bool okUint, okBool, okText, okMeta;
  };
  const Case cases[] = {
      {"7", true, false, false, false},
      {"4294967295", true, false, false, false},
      {"4294967296", false, false, false, false},  // too large
      {"-1", false, false, false, false},          // negative
      {"1.5", false, false, false, false},         // fractional
      {"2.0", false, false, false, false},         // a float is not an integer
      {"\"7\"", false, false, true, false},
      {"true", false, true, false, false},
      {"{\"a\":\"b\"}", false, false, false, true},
      {"{\"a\":1}", false, false, false, false},  // meta values must be texts
      {"[]", false, false, false, false},
      {"null", true, true, true, true},  // null leaves the zero value
  };
  for (const auto& c : cases) {
    Json j = Json::parse(c.json);
    // New variables for each row, so that nothing decoded earlier carries over.
    std::uint32_t u = 0;
    bool b = false;
    std::string s;
    LogMeta m;
    // decodeJson() returns an Error that is true on failure, hence the negation to get success.
    EXPECT_EQ(!decodeJson(j, u), c.okUint) << c.json;
    EXPECT_EQ(!decodeJson(j, b), c.okBool) << c.json;
    EXPECT_EQ(!decodeJson(j, s), c.okText) << c.json;
    EXPECT_EQ(!decodeJson(j, m), c.okMeta) << c.json;
  }
  std::uint32_t u = 0;
  EXPECT_EQ(decodeJson(Json::parse("-1"), u).text(), "cannot convert number -1 to 32-bit unsigned integer");
}

class BridgeTest : public ::testing::Test {
 protected:
  // App gets its paths from this callback, which puts them under the temporary folder. The folder
  // and the shell are declared before app, so they are built first and outlive it.
  BridgeTest() : app([this]() -> Result<Paths> { return {pathsFromRoot(dir.path()), {}}; }) { app.attachShell(&shell); }
  BridgeReply callSync(const std::string& name, std::vector<Json> args) {
    // The promise turns the callback into a blocking wait. Refused calls must reply as well, or
    // get() would wait forever.
    std::promise<BridgeReply> p;
    Bridge::instance().call(app, name, args, [&](BridgeReply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }
  test::TempDir dir;
  test::RecordingShell shell;
  App app;
};

TEST_F(BridgeTest, RefusedCallsRunNothing) {
  struct Case {
    const char* name;
    std::vector<Json> args;
    const char* error;
  };
  // The rows fail at successive checks: the name, the argument count, then the conversions.
  // Arguments are counted from 1 in the error text, and a bad entry in a map is named by its key,
  // as in "argument 3: k".
  const Case cases[] = {
      {"Nope", {}, "unknown operation: Nope"},
      {"GetStatus", {1}, "GetStatus: expected 0 argument(s), got 1"},
      {"Info", {"launcher", "msg"}, "Info: expected 3 argument(s), got 2"},
      {"Info", {5, "msg", Json::object()}, "Info: argument 1: cannot convert number 5 to text"},
      {"Info", {"launcher", "msg", Json::parse(R"({"k":2})")}, "Info: argument 3: k: cannot convert number 2 to text"},
      {"Error", {"launcher", "msg", true, Json::object()}, "Error: argument 3: cannot convert boolean to error text"},
  };
  for (const auto& c : cases) {
    BridgeReply r = callSync(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error);
  }
  // An accepted Info call sends one log event, as the next test shows, so an empty list means that
  // none of the refused ones got through.
  EXPECT_TRUE(shell.eventsNamed("log").empty()) << "no operation ran";
}

TEST_F(BridgeTest, ResultsMapToReplies) {
  BridgeReply none = callSync("Info", {"launcher", "hello", Json::object()});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "null") << "no result resolves with null";
  EXPECT_EQ(shell.eventsNamed("log").size(), 1u);

  app.setStatus(statusOf("READY", "Ready"));
  BridgeReply status = callSync("GetStatus", {});
  EXPECT_TRUE(status.ok);
  // The reply is the same JSON that toJson() makes of the stored status, with no wrapping added by
  // the bridge.
  EXPECT_EQ(status.json, toJson(app.GetStatus()));

  BridgeReply health = callSync("GetGameHealth", {});
  EXPECT_EQ(health.json, R"({"ok":false,"reason":"Health not checked yet"})");

  // The null in the last place is accepted as empty meta, and the error text "boom" ends up as the
  // record's detail.
  BridgeReply error = callSync("Error", {"launcher", "failed", "boom", nullptr});
  EXPECT_TRUE(error.ok);
  EXPECT_NE(shell.eventsNamed("log").back().find(R"("detail":"boom")"), std::string::npos);
}

TEST_F(BridgeTest, EachCallRunsOnAThreadOfItsOwn) {
  std::promise<std::thread::id> ran;
  auto prepared = Bridge::instance().prepare(app, "GetStatus", {});
  // Makes sure the call is acceptable, so the reply below comes from an operation that ran and not
  // from a refusal.
  ASSERT_FALSE(prepared.err);
  Bridge::instance().call(app, "GetStatus", {}, [&](BridgeReply) { ran.set_value(std::this_thread::get_id()); });
  // get() waits for the callback, which noted the thread it ran on; that must not be the caller's.
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST_F(BridgeTest, TableListsEveryOperationOnce) {
  auto names = Bridge::instance().names();
  for (const char* op : {"GetStatus", "GetPaths", "GetGameHealth", "CheckGameHealth", "Log", "Debug", "Info", "Warn",
                         "Error", "LogBoot", "ShowWindow", "HideWindow", "ToggleWindow", "OpenLogFolder"}) {
    EXPECT_TRUE(Bridge::instance().has(op)) << op;
  }
  // Being callable from C++ is not enough to be listed: setStatus, which these tests call
  // directly, stays out of a page's reach.
  for (const char* internal : {"setStatus", "startup", "ensurePaths", "ensureLogger", "onTrayReady"}) {
    EXPECT_FALSE(Bridge::instance().has(internal)) << internal;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(BridgeTest, WindowOperations) {
  EXPECT_EQ(test::AppInternals(app).windowShown(), 0u);
  // Marks the window as shown and hands over the menu, but asks the shell for no "show"; the
  // expected calls below start with "hide".
  test::AppInternals(app).onTrayReady();
  EXPECT_EQ(test::AppInternals(app).windowShown(), 1u);
  auto menu = shell.trayMenu();
  EXPECT_EQ(menu.tooltip, "Vessa Launcher");
  ASSERT_EQ(menu.items.size(), 3u);
  EXPECT_EQ(menu.items[0].title, "Show / Hide");
  EXPECT_EQ(menu.items[0].tooltip, "Toggle launcher window");
  EXPECT_TRUE(menu.items[1].title.empty()) << "separator";
  EXPECT_EQ(menu.items[2].title, "Quit");
  EXPECT_EQ(menu.items[2].tooltip, "Exit launcher");

  menu.items[0].onClick();  // shown -> hide
  EXPECT_EQ(test::AppInternals(app).windowShown(), 0u);
  menu.items[0].onClick();  // hidden -> show and un-minimise
  EXPECT_EQ(test::AppInternals(app).windowShown(), 1u);
  // A second launch shows and un-minimises the window even though it is already shown.
  app.onSecondInstanceLaunch({"--x"}, "/elsewhere");
  menu.items[2].onClick();
  menu.items[2].onClick();
  // In order: the first click hides, the second shows and un-minimises, the second launch does so
  // again, the first Quit ends the tray and quits, and the second Quit only quits.
  std::vector<std::string> expect = {"hide", "show", "unminimise", "show", "unminimise", "endTray", "quit", "quit"};
  EXPECT_EQ(shell.calls(), expect) << "the tray ends once however often Quit is asked";

  App bare;
  bare.ShowWindow();  // no shell: nothing happens and the flag stays
  bare.ToggleWindow();
  EXPECT_EQ(test::AppInternals(bare).windowShown(), 0u);
}

TEST_F(BridgeTest, OpenLogFolderOpensTheLogsFolderThroughTheShell) {
  BridgeReply opened = callSync("OpenLogFolder", {});
  EXPECT_TRUE(opened.ok) << opened.error;
  // The shell notes the path with the call, so this also checks that the logs lie in data/logs
  // under the root.
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"openFolder " + joinPath({dir.path(), "data", "logs"})});

  // The shell's error must reach the page unchanged, with no operation name put in front.
  shell.setOpenFolderError("cannot open it: xdg-open is not installed");
  BridgeReply refused = callSync("OpenLogFolder", {});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "cannot open it: xdg-open is not installed");
}

TEST(CloseButton, HidesWithATrayElseQuitsAskingFirstWhileWorkRuns) {
  struct Case {
    const char* name;
    bool tray;
    LauncherState state;
    const char* answer;  // "" when no question may be asked
    std::vector<std::string> calls;
  };
  const std::vector<std::string> quits = {"endTray", "quit"};
  // With a tray the window is only hidden, so even a download needs no question and goes on.
  // Without one, closing means quitting, and the state decides whether to ask.
  const Case cases[] = {
      {"a tray brings the window back", true, state::kDownloadingGame, "", {"hide"}},
      {"no tray, nothing running", false, state::kReady, "", quits},
      {"no tray, an error is not work", false, state::kError, "", quits},
      {"no tray, download declined", false, state::kDownloadingGame, "No", {}},
      {"no tray, a check is not worth asking about", false, state::kCheckingMiniUpdate, "", quits},
      {"no tray, extraction confirmed", false, state::kExtractingGame, "Yes", quits},
      {"no tray, launcher update declined", false, state::kUpdatingLauncher, "No", {}},
  };
  for (const auto& c : cases) {
    test::RecordingShell shell;
    shell.setTrayVisible(c.tray);
    shell.setAnswer(c.answer);
    App app;
    app.attachShell(&shell);
    app.setStatus(statusOf(c.state, "m"));
    app.onCloseRequested();
    EXPECT_EQ(shell.calls(), c.calls) << c.name;
    // The empty answer doubles as the mark for "no question expected", so each row checks for
    // exactly one question or none.
    EXPECT_EQ(shell.questions().size(), std::string(c.answer).empty() ? 0u : 1u) << c.name;
    // Whether the row quits is read from its expected calls, so the context must be ended there
    // and still alive after a hide or a refusal.
    EXPECT_EQ(app.rootContext()->done(), c.calls == quits) << c.name << ": running work is cut off on quit";
  }
}

}  // namespace
}  // namespace vessa
