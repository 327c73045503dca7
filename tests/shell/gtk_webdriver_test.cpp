// End to end through WebKitWebDriver: the real launcher (automation allowed only by its test flag) shows the
// real page, and the test reads and clicks it as a player would, while the back end does the work.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/bridge.h"
#include "gtk_test_support.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

test::XServer* xserver = nullptr;
class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { xserver = new test::XServer(); }
  void TearDown() override { delete xserver; }
};
const auto* const kX = ::testing::AddGlobalTestEnvironment(new XEnvironment);

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// One WebDriver session on the launcher in `installDir`.
class Session {
 public:
  Session(const std::string& driverUrlHost, int port, const std::string& launcher) : http_(driverUrlHost, port) {
    http_.set_read_timeout(60, 0);
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", launcher}, {"args", {"--allow-automation"}}}}}}}}};
    auto r = http_.Post("/session", caps.dump(), "application/json");
    if (!r) throw std::runtime_error("WebDriver did not answer");
    json j = json::parse(r->body);
    if (!j["value"].contains("sessionId")) throw std::runtime_error("no session: " + r->body);
    id_ = j["value"]["sessionId"];
  }
  ~Session() { http_.Delete("/session/" + id_); }

  json command(const std::string& method, const std::string& path, const json& body = json::object()) {
    const std::string url = "/session/" + id_ + path;
    auto r = method == "GET" ? http_.Get(url) : http_.Post(url, body.dump(), "application/json");
    if (!r) throw std::runtime_error(method + " " + path + ": no answer");
    json j = json::parse(r->body);
    if (r->status != 200) throw std::runtime_error(method + " " + path + ": " + r->body);
    return j["value"];
  }
  // Runs `script` in the page; it ends by calling its last argument with the result.
  json runAsync(const std::string& script) {
    return command("POST", "/execute/async", {{"script", script}, {"args", json::array()}});
  }
  json run(const std::string& script) { return command("POST", "/execute/sync", {{"script", script}, {"args", json::array()}}); }
  // The text of the first element matching `css`, or nothing when there is none.
  std::optional<std::string> text(const std::string& css) {
    json t = run("const e = document.querySelector(" + json(css).dump() + "); return e ? e.textContent : null;");
    if (t.is_string()) return t.get<std::string>();
    return std::nullopt;
  }
  void click(const std::string& using_, const std::string& value) {
    json el = command("POST", "/element", {{"using", using_}, {"value", value}});
    command("POST", "/element/" + el.begin().value().get<std::string>() + "/click");
  }

 private:
  httplib::Client http_;
  std::string id_;
};

// True when a file below `dir` holds `text` in UTF-8 or in UTF-16LE.
bool treeHolds(const fs::path& dir, const std::string& text) {
  std::string wide;
  for (char c : text) wide += std::string{c, '\0'};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    const std::string bytes = b.str();
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

class WebDriverTest : public ::testing::Test {
 protected:
  WebDriverTest() {
    fs::create_directories(root / "install");
    bin = root / "install/vessa-launcher";
    test::copyExecutable(VESSA_LAUNCHER_BIN, bin);
    runtime = test::makePrivateDir(root / "run");
    port = freePort();
    driver = std::make_unique<test::Child>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)}, root / "install",
        test::launcherEnv(runtime), root / "driver.out");
    httplib::Client probe("127.0.0.1", port);
    EXPECT_TRUE(test::waitFor([&] { return static_cast<bool>(probe.Get("/status")); }, 10s));
  }

  std::unique_ptr<Session> open() { return std::make_unique<Session>("127.0.0.1", port, bin); }

  // The status the back end holds right now, asked through the page's own bridge.
  static json backEndStatus(Session& s) {
    return s.runAsync("const done = arguments[arguments.length - 1]; vessa.call('GetStatus').then(done, (e) => done(String(e)));");
  }

  test::TempDir root;
  std::string bin;
  std::string runtime;
  int port = 0;
  std::unique_ptr<test::Child> driver;
};

TEST_F(WebDriverTest, ThePageShowsTheStatusTheBackEndSends) {
  auto s = open();
  EXPECT_EQ(s->command("GET", "/url"), "vessa://ui/index.html");

  // The boot ends "READY" for a fresh folder (the game is not installed yet).
  json status;
  ASSERT_TRUE(test::waitFor([&] { return (status = backEndStatus(*s)).value("state", "") == "READY"; }, 20s))
      << status.dump();
  EXPECT_EQ(status["message"], "Game not installed or incomplete");

  if (s->text("[data-testid=launch-bar]")) {
    // The real page: the launch bar says what the health says, and the Tools page shows the status.
    std::optional<std::string> label;
    EXPECT_TRUE(test::waitFor([&] { return (label = s->text("[data-testid=start-label]")) == "Game not installed"; }, 10s))
        << label.value_or("(none)");
    s->click("link text", "Tools");
    std::optional<std::string> pill, message;
    EXPECT_TRUE(test::waitFor(
        [&] {
          pill = s->text("[data-testid=status-pill]");
          message = s->text("[data-testid=status-message]");
          return pill == "READY" && message == "Game not installed or incomplete";
        },
        10s))
        << pill.value_or("(none)") << " / " << message.value_or("(none)");
  } else {
    // The built-in page (the real one was not built): the same status in its two lines.
    std::optional<std::string> state;
    EXPECT_TRUE(test::waitFor([&] { return (state = s->text("#state")) == "READY"; }, 10s)) << state.value_or("(none)");
    EXPECT_EQ(s->text("#message").value_or("").rfind("Game not installed or incomplete", 0), 0u);
  }
}

TEST_F(WebDriverTest, LocalStorageOutlivesTheLauncher) {
  {
    auto s = open();
    s->run("localStorage.setItem('vessa-e2e', 'kept across runs');");
    // Written by the storage process in the background: wait until the value is on disk (as UTF-8 or
    // UTF-16) before the launcher ends.
    ASSERT_TRUE(test::waitFor([&] { return treeHolds(root / "install/data/webview", "kept across runs"); }, 20s,
                              100ms));
    // Ended as a session ending ends it; WebDriver leaves the launcher running after its session.
    auto pids = test::runCommand({"pgrep", "-f", "^" + bin});
    ASSERT_FALSE(pids.out.empty());
    ::kill(std::stoi(pids.out), SIGTERM);
  }
  ASSERT_TRUE(test::waitFor([&] { return !fs::exists(runtime + "/vessa-launcher-single-instance.sock"); }, 10s))
      << "the first launcher did not end with its session";
  auto s = open();
  EXPECT_EQ(s->run("return localStorage.getItem('vessa-e2e');"), "kept across runs");
  EXPECT_TRUE(fs::is_directory(root / "install/data/webview")) << "website data lives under the data folder";
}

TEST_F(WebDriverTest, ToolsDownloadInstallsTheGameAndTheLaunchBarOffersStart) {
  if (!Bridge::instance().has("DownloadGamePacks")) {
    GTEST_SKIP() << "DownloadGamePacks is not in the bridge table yet";
  }
  GTEST_SKIP() << "needs the demo channel served on loopback; written with the game-update flow";
}

}  // namespace
}  // namespace vessa
