// The GTK shell inside this test program: a real window, web view, page, dialog and tray menu on a private
// X server, driven from the page's side through window.vessa and from the player's side through the X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "base/errors.h"
#include "core/app/app.h"
#include "core/app/bridge.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gui_dispatch.h"
#include "shell/gtk/launcher_window.h"
#include "shell/gtk/page_origin.h"
#include "shell/gtk/page_view.h"
#include "shell/gtk/test_support.h"
#include "shell/gtk/tray.h"
#include "shell/page/embedded_files.h"
#include "support/app_internals.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class GtkEnvironment : public test::XServerEnvironment {
 public:
  void SetUp() override {
    test::XServerEnvironment::SetUp();
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    gtk::markGuiThread();
  }
  // The X server stays until the process ends: GTK keeps its display connection open.
  void TearDown() override {}
};
const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Runs the GUI thread's loop until `done` holds or `timeout` passes.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void pumpFor(std::chrono::milliseconds d) {
  auto until = Clock::now() + d;
  pumpUntil([&] { return Clock::now() >= until; }, d + 1s);
}

// The outcome of a script run in the page: its value as JSON, or the error it threw.
struct JsOutcome {
  bool ok = false;
  std::string text;
  std::string error;
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

class ShellTest : public ::testing::Test {
 protected:
  // `hold` names an operation whose replies the test releases itself; every other call goes to the bridge.
  void SetUp() override {
    app = std::make_unique<App>([this]() -> Result<Paths> { return {pathsFromRoot(root.path()), {}}; });
    page = std::make_unique<gtk::PageView>(
        gtk::PageViewOptions{}, page::embeddedPageFiles(),
        [this](const std::string& method, const std::vector<Json>& args, std::function<void(BridgeReply)> done) {
          if (method == "Held") {
            held.push_back(std::move(done));
            return;
          }
          // The page keeps calling while the test tears down; once the application is gone it is told so.
          if (!app) {
            done(BridgeReply{false, "", "the launcher is shutting down"});
            return;
          }
          Bridge::instance().call(*app, method, args, std::move(done));
        });
    window = gtk::createLauncherWindow(page->widget(), "");
    tray = std::make_unique<gtk::Tray>("vessa-launcher");
    shell = std::make_unique<gtk::GtkShell>(window, *page, *tray);
    shell->setQuitHandler([this] { ++quits; });
    loadPage();
    gtk_widget_show_all(GTK_WIDGET(window));
  }

  void TearDown() override {
    // Every task of the application ends first, then whatever they dispatched runs, then the GUI goes.
    app.reset();
    pumpFor(50ms);
    shell.reset();
    tray.reset();
    gtk_widget_destroy(GTK_WIDGET(window));
    page.reset();
    pumpFor(20ms);
  }

  void loadPage() {
    page->load();
    ASSERT_TRUE(pumpUntil([&] {
      auto r = js("return document.readyState === 'complete' && typeof window.vessa === 'object';");
      return r.ok && r.text == "true";
    }));
  }

  JsOutcome js(const std::string& body, std::chrono::milliseconds timeout = 10s) {
    struct State {
      bool done = false;
      JsOutcome out;
    } st;
    webkit_web_view_call_async_javascript_function(
        page->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* res, gpointer data) {
          auto* s = static_cast<State*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (err) {
            s->out.error = err->message;
            g_error_free(err);
          } else {
            char* text = jsc_value_to_json(v, 0);
            s->out.ok = true;
            s->out.text = text ? text : "null";
            g_free(text);
            g_object_unref(v);
          }
          s->done = true;
        },
        &st);
    if (!pumpUntil([&] { return st.done; }, timeout)) st.out.error = "timed out";
    return st.out;
  }

  test::TempDir root;
  std::unique_ptr<App> app;
  std::unique_ptr<gtk::PageView> page;
  GtkWindow* window = nullptr;
  std::unique_ptr<gtk::Tray> tray;
  std::unique_ptr<gtk::GtkShell> shell;
  std::vector<std::function<void(BridgeReply)>> held;
  int quits = 0;
};

// How a call's promise settled, as one text: "ok:" and the JSON value, or "err:" and whether the rejection
// is an Error, then its message.
constexpr char kSettle[] = R"JS(
  try { return "ok:" + JSON.stringify(await (CALL)); }
  catch (e) { return "err:" + (e instanceof Error) + ":" + (e && e.message); }
)JS";

std::string settle(const std::string& call) {
  std::string s = kSettle;
  s.replace(s.find("CALL"), 4, call);
  return s;
}

TEST_F(ShellTest, CallsResolveOrRejectWithTheOperationsOutcome) {
  struct Case {
    std::string call;
    std::string expected;  // the settled text, or its beginning when it ends in "*"
  };
  const Case cases[] = {
      {"vessa.call('GetGameHealth')", R"(ok:{"ok":false,"reason":"Health not checked yet"})"},
      {"vessa.call('GetPaths')", R"(ok:{"root":*)"},
      {"vessa.call('HideWindow')", "ok:null"},
      {"vessa.call('Nope')", "err:true:unknown operation: Nope"},
      {"vessa.call('GetStatus', 1)", "err:true:GetStatus: expected 0 argument(s), got 1"},
      {"vessa.call('Info', 7, 'm', {})", "err:true:Info: argument 1*"},
      {"vessa.call(42)", "err:true:vessa.call: the operation name must be a non-empty string"},
      {"vessa.call('Info', 'x', 'm', {a: 1n})", "err:true:vessa.call: arguments of Info are not JSON*"},
      // The message port itself refuses what the wrapper would never send.
      {"webkit.messageHandlers.vessa.postMessage('{not json')", "err:true:bridge message is not valid JSON"},
      {"webkit.messageHandlers.vessa.postMessage({id: 1})", "err:true:bridge message is not a JSON text"},
      {"webkit.messageHandlers.vessa.postMessage('{\"id\":1,\"method\":\"\"}')",
       "err:true:bridge message has no operation name in \"method\""},
  };
  for (const auto& c : cases) {
    auto r = js(settle(c.call));
    ASSERT_TRUE(r.ok) << c.call << ": " << r.error;
    std::string got = json::parse(r.text).get<std::string>();
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.call << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.call;
    }
  }

  auto status = js("return await vessa.call('GetStatus');");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value()["state"], "BOOT");
  EXPECT_EQ(status.value()["message"], "Starting launcher...");
}

TEST_F(ShellTest, EventsReachEveryListenerIntactUntilUnsubscribed) {
  app->attachShell(shell.get());
  ASSERT_TRUE(js(R"JS(
    window.got = [];
    vessa.on("status", () => { throw new Error("a faulty listener"); });
    window.offStatus = vessa.on("status", (s) => { s.message = "changed by the first"; got.push(["a", s]); });
    vessa.on("status", (s) => got.push(["b", s]));
    vessa.on("log", (e) => got.push(["log", e]));
    return true;
  )JS")
                  .ok);

  // Texts that would break anything spliced into script arrive as they were sent. (The page's own calls
  // make events of their own, so each check looks for its record.)
  const std::string tricky = "</script><img src=x onerror=alert(1)> \"quoted\" \\ '\xE2\x80\xA8' ${x} `tick`";
  auto received = [&](const std::string& who, const std::string& field, const std::string& text) {
    for (const auto& e : js("return got;").value()) {
      if (e[0] == who && e[1].value(field, "") == text) return e[1];
    }
    return json();
  };
  app->setStatus(statusOf(state::kReady, tricky, "detail"));
  ASSERT_TRUE(pumpUntil([&] { return !received("b", "message", tricky).is_null(); }));
  EXPECT_EQ(received("b", "message", tricky)["state"], "READY");
  EXPECT_FALSE(received("a", "message", "changed by the first").is_null());
  EXPECT_TRUE(received("b", "message", "changed by the first").is_null()) << "each listener gets its own copy";

  app->LogInfo("launcher", "hello", {{"k", "v"}});
  ASSERT_TRUE(pumpUntil([&] { return !received("log", "msg", "hello").is_null(); }));
  EXPECT_EQ(received("log", "msg", "hello")["meta"]["k"], "v");

  ASSERT_TRUE(js("offStatus(); offStatus(); return true;").ok) << "unsubscribing twice is harmless";
  app->setStatus(statusOf(state::kError, "after"));
  ASSERT_TRUE(pumpUntil([&] { return !received("b", "message", "after").is_null(); }));
  EXPECT_TRUE(received("a", "state", "ERROR").is_null()) << "the unsubscribed listener heard nothing more";
}

TEST_F(ShellTest, AReplyForAPageThatReloadedIsDropped) {
  // A held call on the same page resolves when released: the hold itself works.
  ASSERT_TRUE(js("window.first = vessa.call('Held').then((v) => 'resolved ' + v); return true;").ok);
  ASSERT_TRUE(pumpUntil([&] { return held.size() == 1; }));
  held[0]({true, "7", {}});
  auto first = js("return await first;");
  EXPECT_EQ(first.text, R"("resolved 7")");

  // Held again, then the page reloads before the reply comes.
  ASSERT_TRUE(js("vessa.call('Held'); return true;").ok);
  ASSERT_TRUE(pumpUntil([&] { return held.size() == 2; }));
  const auto generation = page->generation();
  webkit_web_view_reload(page->view());
  ASSERT_TRUE(pumpUntil([&] {
    auto r = js("return typeof window.first === 'undefined' && typeof window.vessa === 'object';");
    return page->generation() != generation && r.text == "true";
  }));
  std::thread([done = held[1]] { done({true, "8", {}}); }).join();
  pumpFor(100ms);

  // The new page works as before.
  auto health = js("return (await vessa.call('GetGameHealth')).reason;");
  EXPECT_EQ(health.text, R"("Health not checked yet")") << health.error;
}

TEST_F(ShellTest, TheViewStaysOnThePagesOrigin) {
  const std::string start = webkit_web_view_get_uri(page->view());
  EXPECT_EQ(start, gtk::kPageStartUri);

  ASSERT_TRUE(js("location.href = 'https://example.com/'; return true;").ok);
  pumpFor(300ms);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(page->view())), start);

  const guint toplevels = g_list_length(gtk_window_list_toplevels());
  auto opened = js("return window.open('vessa://ui/index.html') === null;");
  EXPECT_EQ(opened.text, "true");
  pumpFor(200ms);
  EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), toplevels);

  // A frame of another origin never loads, so it never gets near the bridge.
  auto frame = js(R"JS(
    const f = document.createElement("iframe");
    f.src = "data:text/html,<p>elsewhere</p>";
    document.body.appendChild(f);
    await new Promise((r) => setTimeout(r, 300));
    try { return f.contentWindow.location.href; } catch (e) { return "cross-origin document loaded"; }
  )JS");
  EXPECT_EQ(frame.text, R"("about:blank")") << frame.error;

  // The page itself: served from memory, as HTML, and its module script ran.
  auto doc = js("return [document.contentType, document.characterSet, document.title];");
  EXPECT_EQ(doc.text, R"(["text/html","UTF-8","vessa-launcher"])");
}

TEST_F(ShellTest, GuardQuestionIsAnsweredByKeyPresses) {
  app->attachShell(shell.get());
  // The game in the application's own game folder: only that one is the game.
  std::filesystem::create_directories(root / "game");
  const std::string exe = root / "game/main.exe";
  test::copyExecutable(VESSA_SLEEPER, exe);
  test::Process game({exe, "60"});

  auto ask = [&](const std::vector<std::string>& keys) {
    auto guard = std::async(std::launch::async, [&] { return app->ensureGameNotRunningForGameUpdate(); });
    std::optional<unsigned long> dialog;
    EXPECT_TRUE(
        pumpUntil([&] { return (dialog = test::findVisibleWindow("Update requires closing the game")).has_value(); }));
    if (!dialog) return vessa::Error::New("no dialog");
    for (const auto& key : keys) {
      // xdotool runs beside the loop, which must keep turning for the dialog to take the keys.
      auto press = std::async(std::launch::async, [&] {
        return test::runCommand({"xdotool", "windowfocus", "--sync", std::to_string(*dialog), "key", key});
      });
      pumpUntil([&] { return press.wait_for(0s) == std::future_status::ready; });
      EXPECT_EQ(press.get().exitCode, 0) << key;
      pumpFor(200ms);
    }
    EXPECT_TRUE(pumpUntil([&] { return guard.wait_for(0s) == std::future_status::ready; }, 60s));
    return guard.get();
  };

  // Escape and the close button do not answer; No declines.
  vessa::Error declined = ask({"Escape", "alt+n"});
  EXPECT_TRUE(is(declined, errUpdateBlocked())) << declined.text();
  EXPECT_EQ(app->GetStatus().Message, "Update cancelled");
  EXPECT_TRUE(game.running()) << "the game still runs";

  // Yes ends the game and lets the update go on.
  vessa::Error accepted = ask({"alt+y"});
  EXPECT_FALSE(accepted) << accepted.text();
  EXPECT_TRUE(game.waitExit(60s).has_value()) << "the guard ended the game";

  auto onGui = shell->askQuestion("t", "m");
  EXPECT_EQ(onGui.err.text(), "cannot ask a question from the GUI thread");
}

TEST_F(ShellTest, TrayMenuTogglesTheWindowAndQuits) {
  app->startup(shell.get());
  ASSERT_TRUE(pumpUntil([&] { return test::AppInternals(*app).windowShown() == 1 && tray->menu(); }));
  ASSERT_TRUE(pumpUntil([&] { return g_list_length(gtk_container_get_children(GTK_CONTAINER(tray->menu()))) == 3; }));
  std::vector<GtkWidget*> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray->menu()));
  for (GList* it = children; it; it = it->next) items.push_back(GTK_WIDGET(it->data));
  g_list_free(children);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Show / Hide");
  EXPECT_STREQ(gtk_widget_get_tooltip_text(items[0]), "Toggle launcher window");
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[2])), "Quit");

  auto visible = [&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; };
  auto click = [&](GtkWidget* item) { gtk_menu_item_activate(GTK_MENU_ITEM(item)); };

  click(items[0]);
  EXPECT_TRUE(pumpUntil([&] { return !visible() && test::AppInternals(*app).windowShown() == 0; }));
  click(items[0]);
  EXPECT_TRUE(pumpUntil([&] { return visible() && test::AppInternals(*app).windowShown() == 1; }));

  // The close button hides without touching the flag: the next click hides (nothing to see), the one
  // after shows the window again.
  gtk_window_close(window);
  ASSERT_TRUE(pumpUntil([&] { return !visible(); }));
  EXPECT_EQ(test::AppInternals(*app).windowShown(), 1u);
  click(items[0]);
  EXPECT_TRUE(pumpUntil([&] { return test::AppInternals(*app).windowShown() == 0; }));
  EXPECT_FALSE(visible());
  click(items[0]);
  EXPECT_TRUE(pumpUntil([&] { return visible() && test::AppInternals(*app).windowShown() == 1; }));

  click(items[2]);
  EXPECT_TRUE(pumpUntil([&] { return quits == 1 && !tray->started(); }));
  EXPECT_TRUE(app->rootContext()->done()) << "running work is cut off";
}

// The session bus this process asks, for the length of a scope; back to none afterwards.
struct BusScope {
  explicit BusScope(const std::string& address) { setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
  ~BusScope() { setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1); }
};

TEST_F(ShellTest, CloseHidesWhileATrayHostShowsTheIconAndQuitsOtherwise) {
  // Idle, so that quitting asks nothing.
  app->attachShell(shell.get());
  app->setStatus(statusOf(state::kReady, "Ready"));
  shell->setCloseHandler([this] { app->onCloseRequested(); });
  auto visible = [&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; };

  test::TempDir busDir, bareBusDir;
  test::SessionBus withTray(busDir.path(), VESSA_SNI_WATCHER);
  test::SessionBus withoutTray(bareBusDir.path());
  struct Case {
    const char* name;
    std::string bus;
    bool tray;
  };
  const Case cases[] = {
      {"a tray host", withTray.address(), true},
      {"a session bus without a tray host", withoutTray.address(), false},
      {"no session bus", "disabled:", false},
  };
  for (const auto& c : cases) {
    BusScope scope(c.bus);
    EXPECT_EQ(shell->trayVisible(), c.tray) << c.name;
    shell->showWindow();
    ASSERT_TRUE(pumpUntil(visible)) << c.name;
    const int quitsBefore = quits;
    gtk_window_close(window);
    if (c.tray) {
      EXPECT_TRUE(pumpUntil([&] { return !visible(); })) << c.name;
      EXPECT_EQ(quits, quitsBefore) << c.name;
    } else {
      EXPECT_TRUE(pumpUntil([&] { return quits == quitsBefore + 1; })) << c.name;
    }
  }
}

TEST_F(ShellTest, OpenFolderHandsTheFolderToXdgOpen) {
  test::TempDir bin, folder;
  const std::string record = bin / "opened.txt";
  test::writeFile(bin / "xdg-open",
                  "#!/bin/sh\nprintf '%s' \"$*\" > " + record + ".tmp && mv " + record + ".tmp " + record + "\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  vessa::Error opened = shell->openFolder(folder.path());
  EXPECT_FALSE(opened) << opened.text();
  EXPECT_TRUE(test::waitFor([&] { return std::filesystem::exists(record); }, 60s));
  EXPECT_EQ(test::readFile(record), folder.path());

  setenv("PATH", bin.path().c_str(), 1);
  std::filesystem::remove(bin / "xdg-open");
  EXPECT_EQ(shell->openFolder("/x").text(), "cannot open /x: xdg-open is not installed");
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace vessa
