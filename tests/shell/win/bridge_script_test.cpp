// The Win32 view's bridge script, run by Node.js against a stand-in for window.chrome.webview (the WebView2
// runtime cannot run here): calls go out as call messages, replies settle the right promise whatever their
// order, events reach every listener with a value of its own, and only the page's origin gets window.vessa.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shell/win/page_channel.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa::win {
namespace {

// The page's world as the script sees it: a window at `origin` whose chrome.webview records what is posted
// and lets the test send messages.
std::string prelude(const std::string& origin) {
  return R"JS(
const posted = [];
const receivers = [];
globalThis.window = {
  location: { origin: ")JS" +
         origin + R"JS(" },
  chrome: {
    webview: {
      postMessage: (text) => posted.push(text),
      addEventListener: (type, fn) => { if (type === "message") receivers.push(fn); },
    },
  },
};
const send = (text) => receivers.forEach((fn) => fn({ data: text }));
let failures = 0;
const check = (ok, what) => { if (!ok) { failures++; console.log("FAIL: " + what); } };
)JS";
}

constexpr char kPageChecks[] = R"JS(
(async () => {
  const v = window.vessa;
  check(v && Object.isFrozen(v), "window.vessa is defined and frozen");
  check(receivers.length === 1, "one message listener after two runs of the script: " + receivers.length);

  const status = v.call("GetStatus");
  const start = v.call("StartGame", { resolutionIndex: 2 });
  const m1 = JSON.parse(posted[0]);
  const m2 = JSON.parse(posted[1]);
  check(m1.method === "GetStatus" && Array.isArray(m1.args) && m1.args.length === 0, "first call: " + posted[0]);
  check(m2.method === "StartGame" && m2.args[0].resolutionIndex === 2 && m2.id !== m1.id, "second call: " + posted[1]);

  // Out of order, with a stray reply and an error.
  send(JSON.stringify({ id: 999, ok: true, result: "stray" }));
  send(JSON.stringify({ id: m2.id, ok: false, error: "Game is already running" }));
  send(JSON.stringify({ id: m1.id, ok: true, result: { state: "READY" } }));
  check((await status).state === "READY", "the result of GetStatus");
  await start.then(
    () => check(false, "StartGame resolved"),
    (e) => check(e instanceof Error && e.message === "Game is already running", "StartGame's error: " + e));
  // A reply answers its call once: a second one for the same id changes nothing.
  send(JSON.stringify({ id: m1.id, ok: false, error: "late" }));

  const seen = [];
  const off = v.on("status", (s) => { seen.push("a:" + s.state); s.state = "CHANGED"; });
  v.on("status", () => { throw new Error("a broken handler"); });
  v.on("status", (s) => seen.push("c:" + s.state));
  v.on("log", (e) => seen.push("log:" + e.msg));
  send(JSON.stringify({ event: "status", data: { state: "READY" } }));
  off();
  send(JSON.stringify({ event: "status", data: { state: "BUSY" } }));
  send(JSON.stringify({ event: "log", data: { msg: "hi" } }));
  send("not json");
  send("null");
  send(JSON.stringify({ event: "nobody-listens", data: 1 }));
  check(JSON.stringify(seen) === JSON.stringify(["a:READY", "c:READY", "c:BUSY", "log:hi"]),
        "events: " + JSON.stringify(seen));

  await v.call("").then(() => check(false, "an empty name was sent"),
                        (e) => check(/non-empty string/.test(e.message), "empty name: " + e.message));
  const cyclic = {};
  cyclic.self = cyclic;
  await v.call("StartGame", cyclic).then(() => check(false, "a cyclic argument was sent"),
                                         (e) => check(/are not JSON/.test(e.message), "cyclic: " + e.message));
  check(posted.length === 2, "nothing else was posted: " + posted.length);
  check((() => { try { v.on("status", "x"); return false; } catch (e) { return e instanceof TypeError; } })(),
        "on() refuses a handler that is not a function");
  console.log(failures === 0 ? "PASSED" : "FAILED");
})();
)JS";

constexpr char kOtherOriginChecks[] = R"JS(
check(window.vessa === undefined, "window.vessa in another origin");
check(receivers.length === 0, "a listener in another origin");
console.log(failures === 0 ? "PASSED" : "FAILED");
)JS";

TEST(WinBridgeScript, RunsAgainstAStandInForTheView) {
  const std::string node = VESSA_NODE;
  if (node.empty()) GTEST_SKIP() << "Node.js is not installed";
  struct Case {
    std::string origin;
    std::string checks;
  };
  const std::string script(bridgeScript());
  const Case cases[] = {
      // Run twice, as a document that runs its start-up scripts again must not get a second listener.
      {kPageOrigin, script + script + kPageChecks},
      {"https://example.com", script + kOtherOriginChecks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    test::TempDir dir;
    const std::string file = dir / "bridge_test.js";
    std::ofstream(file) << prelude(c.origin) << c.checks;
    auto r = test::runProcess({node, file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASSED"), std::string::npos) << r.out << r.err;
  }
}

}  // namespace
}  // namespace vessa::win
