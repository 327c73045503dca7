// End to end through WebKitWebDriver: the real launcher (automation allowed only by its test flag) shows the
// real page, and the test reads and clicks it as a player would, while the back end does the work.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/app/app.h"
#include "shell/gtk/test_support.h"
#include "support/demo_channel.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const auto* const kX = ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment);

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
    json caps = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", launcher}, {"args", {"--allow-automation"}}}}}}}}};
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
  json run(const std::string& script) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", json::array()}});
  }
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
    // The launchers the driver starts inherit its environment: their own run-time folder, and a settings
    // folder of their own for the game's settings key.
    auto env = test::launcherEnv(runtime);
    env.push_back("XDG_CONFIG_HOME=" + (root / "config"));
    driver =
        std::make_unique<test::Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)},
                                      root / "install", env, root / "driver.out");
    httplib::Client probe("127.0.0.1", port);
    EXPECT_TRUE(test::waitFor([&] { return static_cast<bool>(probe.Get("/status")); }, 60s));
  }

  std::unique_ptr<Session> open() { return std::make_unique<Session>("127.0.0.1", port, bin); }

  // The status the back end holds right now, asked through the page's own bridge.
  static json backEndStatus(Session& s) {
    return s.runAsync(
        "const done = arguments[arguments.length - 1]; vessa.call('GetStatus').then(done, (e) => done(String(e)));");
  }

  // The back end's state name the Tools page's pill keeps beside the words it shows.
  static std::string pillState(Session& s) {
    json v = s.run(
        "const p = document.querySelector('[data-testid=status-pill]'); return p ? p.getAttribute('data-state') : '';");
    return v.is_string() ? v.get<std::string>() : std::string();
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
  ASSERT_TRUE(test::waitFor([&] { return (status = backEndStatus(*s)).value("state", "") == "READY"; }, 60s))
      << status.dump();
  EXPECT_EQ(status["message"], "Game not installed or incomplete");

  if (s->text("[data-testid=launch-bar]")) {
    // The real page: the launch bar says what the health says, and the Tools page shows the status.
    std::optional<std::string> label;
    EXPECT_TRUE(
        test::waitFor([&] { return (label = s->text("[data-testid=start-label]")) == "Game not installed"; }, 60s))
        << label.value_or("(none)");
    s->click("link text", "Tools");
    std::optional<std::string> pill, message;
    EXPECT_TRUE(test::waitFor(
        [&] {
          // The state in words; the back end's name stays on the pill for tools and tests.
          pill = s->text("[data-testid=status-pill]");
          message = s->text("[data-testid=status-message]");
          return pillState(*s) == "READY" && pill == "Not installed" && message == "Not installed";
        },
        10s))
        << pill.value_or("(none)") << " / " << message.value_or("(none)");
  } else {
    // The built-in page (the real one was not built): the same status in its two lines.
    std::optional<std::string> state;
    EXPECT_TRUE(test::waitFor([&] { return (state = s->text("#state")) == "READY"; }, 60s)) << state.value_or("(none)");
    EXPECT_EQ(s->text("#message").value_or("").rfind("Game not installed or incomplete", 0), 0u);
  }
}

TEST_F(WebDriverTest, LocalStorageOutlivesTheLauncher) {
  {
    auto s = open();
    s->run("localStorage.setItem('vessa-e2e', 'kept across runs');");
    // Written by the storage process in the background: wait until the value is on disk (as UTF-8 or
    // UTF-16) before the launcher ends.
    ASSERT_TRUE(
        test::waitFor([&] { return treeHolds(root / "install/data/webview", "kept across runs"); }, 20s, 100ms));
    // Ended as a session ending ends it; WebDriver leaves the launcher running after its session.
    auto pids = test::runCommand({"pgrep", "-f", "^" + bin});
    ASSERT_FALSE(pids.out.empty());
    ::kill(std::stoi(pids.out), SIGTERM);
  }
  ASSERT_TRUE(test::waitFor([&] { return !fs::exists(runtime + "/vessa-launcher-single-instance.sock"); }, 60s))
      << "the first launcher did not end with its session";
  auto s = open();
  EXPECT_EQ(s->run("return localStorage.getItem('vessa-e2e');"), "kept across runs");
  EXPECT_TRUE(fs::is_directory(root / "install/data/webview")) << "website data lives under the data folder";
}

// Ends every process started from `bin` (a launcher the driver started; the driver leaves it running after
// its session) when the test ends, however it ends.
struct EndProcessesOf {
  std::string bin;
  ~EndProcessesOf() {
    auto pids = [&] {
      std::vector<pid_t> out;
      std::istringstream in(test::runCommand({"pgrep", "-f", "^" + bin}).out);
      for (pid_t pid; in >> pid;) out.push_back(pid);
      return out;
    };
    for (pid_t pid : pids()) ::kill(pid, SIGTERM);
    if (!test::waitFor([&] { return pids().empty(); }, 10s, 100ms)) {
      for (pid_t pid : pids()) ::kill(pid, SIGKILL);
    }
  }
};

// The launcher built for the end-to-end tests trusts the keys made for this build folder and, beside the
// system's CAs, the CA file in that folder; this test writes it with the CA of the channel it serves at the
// build's channel address, which the page's Download button asks.
TEST_F(WebDriverTest, ToolsDownloadInstallsTheGameAndTheLaunchBarOffersStart) {
  if (test::loopbackChannelPort(VESSA_CHANNEL_BASE_URL) == 0) {
    GTEST_SKIP() << "the channel address of this build is not on loopback: " << VESSA_CHANNEL_BASE_URL;
  }
  const std::string keys = VESSA_E2E_KEYS_DIR;
  const fs::path install = root / "e2e";
  const std::string launcher = install / "vessa-launcher";
  fs::create_directories(install);
  test::copyExecutable(VESSA_E2E_LAUNCHER_BIN, launcher);

  // The launcher manifest offers the running version, so the boot's launcher check ends "up to date".
  test::DemoChannel channel({VESSA_CHANNEL_BIN, VESSA_CHANNEL_BASE_URL, keys + "/game_private_key.pem",
                             keys + "/launcher_private_key.pem", VESSA_DEMO_GAME, launcher, kLauncherVersion},
                            root / "channel");
  fs::copy_file(channel.caFile(), keys + "/ca.pem.tmp", fs::copy_options::overwrite_existing);
  fs::rename(keys + "/ca.pem.tmp", keys + "/ca.pem");

  EndProcessesOf endLauncher{launcher};
  Session s("127.0.0.1", port, launcher);
  // The real page renders its launch bar once its script ran; the built-in page has none.
  if (!test::waitFor([&] { return s.text("[data-testid=launch-bar]") || s.text("#state"); }, 60s)) {
    FAIL() << "the page did not render";
  }
  if (!s.text("[data-testid=launch-bar]")) GTEST_SKIP() << "the real page is not embedded in this build";

  // Boot: the launcher check fetched the launcher manifest over the test CA and verified its signature.
  const fs::path log = install / "data/logs/launcher.log";
  EXPECT_TRUE(test::waitFor(
      [&] { return fs::exists(log) && test::readFile(log).find("No update needed") != std::string::npos; }, 20s, 100ms))
      << (fs::exists(log) ? test::readFile(log) : "no log");

  // The page shows the status the back end holds.
  s.click("link text", "Tools");
  json status;
  std::optional<std::string> pill, message;
  EXPECT_TRUE(test::waitFor(
      [&] {
        status = backEndStatus(s);
        pill = s.text("[data-testid=status-pill]");
        message = s.text("[data-testid=status-message]");
        return status.value("state", "") == "READY" && pillState(s) == status["state"] && pill == "Not installed" &&
               message == "Not installed";
      },
      20s))
      << status.dump() << " shown as " << pill.value_or("(none)") << " / " << message.value_or("(none)");
  std::optional<std::string> label;
  EXPECT_TRUE(test::waitFor([&] { return (label = s.text("[data-testid=start-label]")) == "Game not installed"; }, 60s))
      << label.value_or("(none)");

  // Every status the page hears from here on.
  s.run("window.e2eStates = []; vessa.on('status', (st) => window.e2eStates.push(st.state + '|' + st.message));");
  s.click("xpath", "//button[normalize-space(.)='Install']");

  auto startOffered = [&] {
    label = s.text("[data-testid=start-label]");
    return label == "Start Game" &&
           s.run("return document.querySelector('[data-testid=start-game]').getAttribute('aria-disabled');") == "false";
  };
  ASSERT_TRUE(test::waitFor(startOffered, 60s, 100ms))
      << label.value_or("(none)") << "; page heard " << s.run("return window.e2eStates;").dump() << "; status "
      << backEndStatus(s).dump();

  // The page heard the install's steps from the back end, and its last word is the back end's.
  json heard = s.run("return window.e2eStates;");
  auto heardState = [&](const std::string& state) {
    for (const auto& e : heard) {
      if (e.get<std::string>().rfind(state + "|", 0) == 0) return true;
    }
    return false;
  };
  for (const char* state : {"CHECKING_GAME_UPDATE", "DOWNLOADING_GAME", "EXTRACTING_GAME", "APPLYING_GAME"}) {
    EXPECT_TRUE(heardState(state)) << state << " not in " << heard.dump();
  }
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "READY|Game ready");
  EXPECT_EQ(pillState(s), "READY");
  EXPECT_EQ(s.text("[data-testid=status-pill]"), "Ready to play");
  EXPECT_EQ(s.text("[data-testid=status-message]"), "Ready to play");

  // The demo game, from its two packs, is in the game folder.
  const fs::path game = install / "game";
  EXPECT_EQ(test::readFile(game / "main.exe"), test::readFile(VESSA_DEMO_GAME));
  EXPECT_NE(fs::status(game / "main.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(test::readFile(game / "Cindral.vld"), "Cindral game data for the demo\n");
  EXPECT_EQ(test::readFile(game / "Main.dll"), "Cindral engine library for the demo\n");
  int packGets = 0;
  for (const auto& line : channel.accessLog()) {
    if (line.rfind("GET /packs/", 0) == 0 && line.ends_with(" 200")) ++packGets;
  }
  EXPECT_EQ(packGets, 2) << "both packs come from the channel";

  // Start Game was never pressed: no game runs from this folder.
  EXPECT_EQ(test::runCommand({"pgrep", "-f", (game / "main.exe").string()}).out, "");
}

// The demo game started from the page: the launch bar says "Running" and refuses a second copy while it
// runs; when the player closes the game, the launcher window (hidden by the start) comes back, ready again.
TEST_F(WebDriverTest, StartGameShowsRunningUntilTheGameEndsAndBringsTheWindowBack) {
  const fs::path game = root / "install/game";
  fs::create_directories(game);
  test::copyExecutable(VESSA_DEMO_GAME, game / "main.exe");
  test::writeFile(game / "Cindral.vld", "data");
  test::writeFile(game / "Main.dll", "code");
  EndProcessesOf endGame{(game / "main.exe").string()};
  EndProcessesOf endLauncher{bin};

  auto s = open();
  auto label = [&] { return s->text("[data-testid=start-label]"); };
  auto held = [&] {
    return s->run("return document.querySelector('[data-testid=start-game]').getAttribute('aria-disabled');") == "true";
  };
  if (!test::waitFor([&] { return s->text("[data-testid=launch-bar]") || s->text("#state"); }, 60s)) {
    FAIL() << "the page did not render";
  }
  if (!s->text("[data-testid=launch-bar]")) GTEST_SKIP() << "the real page is not embedded in this build";
  ASSERT_TRUE(test::waitFor([&] { return label() == "Start Game" && !held(); }, 60s)) << label().value_or("(none)");

  s->click("css selector", "[data-testid=start-game]");
  std::optional<unsigned long> gameWindow;
  ASSERT_TRUE(test::waitFor([&] { return (gameWindow = test::findVisibleWindow("Cindral")).has_value(); }, 60s))
      << "the demo game did not open its window";
  EXPECT_TRUE(test::waitFor([&] { return !test::findVisibleWindow("Vessa Launcher"); }, 60s))
      << "the start hides the launcher";
  EXPECT_TRUE(test::waitFor([&] { return label() == "Running" && held(); }, 60s)) << label().value_or("(none)");

  // Asked once more behind the button's back, the launcher refuses a second copy.
  json again = s->runAsync(
      "const done = arguments[arguments.length - 1];"
      "vessa.call('StartGame', {resolutionIndex: 2, windowMode: true, volumeLevel: 7, musicEnabled: true,"
      " soundEnabled: true}).then(() => done('started'), (e) => done(e.message));");
  EXPECT_EQ(again, "the game is already running");

  ASSERT_TRUE(test::sendDeleteWindow(*gameWindow));
  EXPECT_TRUE(test::waitFor([&] { return test::findVisibleWindow("Vessa Launcher").has_value(); }, 60s))
      << "the window came back when the game ended";
  EXPECT_TRUE(test::waitFor([&] { return label() == "Start Game" && !held(); }, 60s)) << label().value_or("(none)");
  const fs::path log = root / "install/data/logs/launcher.log";
  const std::string text = test::readFile(log);
  EXPECT_NE(text.find(R"("msg":"Game exited")"), std::string::npos) << text;
  EXPECT_EQ(text.find("Game stopped right after it started"), std::string::npos) << text;
}

}  // namespace
}  // namespace vessa
