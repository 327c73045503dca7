// The Windows launcher as the player meets it, run for real under wine on a private X display: the window,
// the close button, the tray menu's commands, a second start, the question box and the message shown when
// the web view cannot run. The web view itself cannot run here: the suite runs with VESSA_TEST_NO_WEB_VIEW=1,
// the launcher's test-only switch that opens the window without its page, and the missing web view's message
// is checked with the switch cleared, as every player runs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win_text.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kWindowClass[] = L"VessaLauncherWindow";
constexpr wchar_t kTitle[] = L"Vessa Launcher";
// The tray menu's commands: "Show / Hide", the separator, "Quit".
constexpr UINT kToggleCommand = 100;
constexpr UINT kQuitCommand = 102;

// Waits for `done` to hold; a generous limit, since wine on a loaded machine is slow to start.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(20);
  }
  return true;
}

// A started program, ended at the end of the test if it still runs; a program that cannot start throws.
class Program : public test::Process {
 public:
  Program(const std::string& exe, const std::string& workDir, const std::string& extraEnv = "")
      : Process({exe}, options(workDir, extraEnv)) {}
  // The exit status, or -1 when it did not end within a generous limit.
  int waitExit() { return Process::waitExit(std::chrono::seconds(60)).value_or(-1); }
  DWORD pid() const { return static_cast<DWORD>(Process::pid()); }

 private:
  static test::ProcessOptions options(const std::string& workDir, const std::string& extraEnv) {
    test::ProcessOptions o;
    o.workDir = workDir;
    if (!extraEnv.empty()) o.env = {extraEnv};
    return o;
  }
};

// The top-level window of `pid` with this class (null for any) and title.
HWND findWindowOf(DWORD pid, const wchar_t* cls, const std::wstring& title) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    const std::wstring* title;
    HWND found;
  } s{pid, cls, &title, nullptr};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (owner != s->pid) return TRUE;
        wchar_t buf[256];
        if (s->cls && (!GetClassNameW(h, buf, 256) || wcscmp(buf, s->cls) != 0)) return TRUE;
        if (GetWindowTextW(h, buf, 256) < 0 || *s->title != buf) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// All the text of a message box: its title and the static text that holds its message.
std::wstring messageBoxText(HWND box) {
  std::wstring all;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t buf[2048];
        if (GetWindowTextW(h, buf, 2048) > 0) reinterpret_cast<std::wstring*>(lp)->append(buf).append(L"\n");
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// One key pressed and released through the system's input queue, as a player's keyboard would.
void pressKey(HWND target, WORD vk) {
  // Keys go to the window in front; the box takes the front as it opens.
  if (!waitFor([&] { return GetForegroundWindow() == target || SetForegroundWindow(target); }))
    ADD_FAILURE() << "the box never came to the front";
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, in, sizeof(INPUT));
}

std::string readAllText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The launcher copied into a fresh folder, which becomes its installation folder.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dir / "vessa-launcher.exe";
    ASSERT_TRUE(CopyFileW(platform::widen(VESSA_LAUNCHER).c_str(), platform::widen(exe).c_str(), FALSE));
  }
  test::TempDir dir;
  std::string exe;
};

TEST_F(LauncherTest, WindowCloseButtonTrayMenuSecondStartAndQuit) {
  Program launcher(exe, dir.path());
  HWND w = nullptr;
  ASSERT_TRUE(waitFor([&] { return (w = findWindowOf(launcher.pid(), kWindowClass, kTitle)) && IsWindowVisible(w); }))
      << "no visible launcher window";

  // A fixed 700 x 600 client area in an ordinary frame that cannot be resized or maximised, centred.
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right - client.left, 700);
  EXPECT_EQ(client.bottom - client.top, 600);
  const LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE(style & WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_THICKFRAME) << "resizable";
  EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "maximisable";
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(w, &frame));
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi));
  EXPECT_NEAR((frame.left + frame.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 2);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2, 2);

  // The tray menu is set once the tray is up (wine's notification area answers slowly).
  ASSERT_TRUE(waitFor([&] { return GetPropW(w, L"VessaTrayMenuReady") != nullptr; })) << "no tray menu";

  // The close button hides the window; the process stays.
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(waitFor([&] { return !IsWindowVisible(w); })) << "the close button did not hide the window";
  EXPECT_TRUE(launcher.running());

  // The launcher still believes it is shown: the first "Show / Hide" hides, the second shows.
  PostMessageW(w, WM_COMMAND, kToggleCommand, 0);
  PostMessageW(w, WM_COMMAND, kToggleCommand, 0);
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(w) != FALSE; })) << "Show / Hide did not bring the window back";
  PostMessageW(w, WM_COMMAND, kToggleCommand, 0);
  ASSERT_TRUE(waitFor([&] { return !IsWindowVisible(w); })) << "Show / Hide did not hide the window";

  // A second start hands over to this one, which shows its window; the second ends at once with 0.
  {
    Program second(exe, dir.path());
    EXPECT_EQ(second.waitExit(), 0);
  }
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(w) != FALSE; })) << "a second start did not show the window";
  EXPECT_EQ(findWindowOf(launcher.pid(), kWindowClass, kTitle), w) << "one window only";

  // "Quit" ends the process.
  PostMessageW(w, WM_COMMAND, kQuitCommand, 0);
  EXPECT_EQ(launcher.waitExit(), 0);
}

TEST_F(LauncherTest, TheSetupProgramEndsItThroughItsInstanceWindow) {
  Program launcher(exe, dir.path());
  HWND w = nullptr;
  ASSERT_TRUE(waitFor([&] { return (w = findWindowOf(launcher.pid(), kWindowClass, kTitle)) && IsWindowVisible(w); }))
      << "no visible launcher window";
  // What the setup program does before it replaces the programs (resources/windows/installer.nsi).
  HWND instance = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (instance =
                FindWindowExW(HWND_MESSAGE, nullptr, L"VessaLauncherInstance", L"vessa-launcher-single-instance"));
  })) << "no single-instance window";
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(instance, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
  EXPECT_EQ(launcher.waitExit(), 0);
}

// The question box is modal, owned by the launcher's window, and a key press answers it.
TEST(QuestionBox, AKeyPressAnswersIt) {
  struct Case {
    WORD key;
    int status;  // 10 "Yes", 11 "No"
  };
  for (const Case c : {Case{'Y', 10}, Case{'N', 11}}) {
    SCOPED_TRACE(c.status == 10 ? "Yes" : "No");
    Program probe(VESSA_QUESTION_PROBE, ".");
    HWND box = nullptr;
    ASSERT_TRUE(waitFor([&] {
      return (box = findWindowOf(probe.pid(), L"#32770", L"Update requires closing the game")) && IsWindowVisible(box);
    })) << "no question box";
    HWND owner = GetWindow(box, GW_OWNER);
    wchar_t cls[64] = L"";
    GetClassNameW(owner, cls, 64);
    EXPECT_STREQ(cls, kWindowClass) << "owned by the launcher's window";
    EXPECT_FALSE(IsWindowEnabled(owner)) << "modal: the window waits";
    EXPECT_NE(messageBoxText(box).find(L"Close it to apply the update?"), std::wstring::npos);
    pressKey(box, c.key);
    EXPECT_EQ(probe.waitExit(), c.status);
  }
}

// Without the loader beside the program, or with the loader but no runtime (as under wine), the player is told
// which is missing; the launcher waits for the box, logs the loader's error and ends with 1.
TEST(MissingWebView, IsToldAndEndsWithOne) {
  struct Case {
    bool withLoader;
    const wchar_t* told;
    const char* logged;
  };
  const Case cases[] = {
      {false, L"WebView2Loader.dll is missing", "WebView2Loader.dll"},
      {true, L"WebView2 Runtime) is missing", "the web view runtime is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withLoader ? "loader, no runtime" : "no loader");
    test::TempDir dir;
    const std::string exe = dir / "vessa-launcher.exe";
    ASSERT_TRUE(CopyFileW(platform::widen(VESSA_LAUNCHER).c_str(), platform::widen(exe).c_str(), FALSE));
    if (c.withLoader) {
      ASSERT_TRUE(CopyFileW(platform::widen(VESSA_WEBVIEW2_LOADER).c_str(),
                            platform::widen(dir / "WebView2Loader.dll").c_str(), FALSE));
    }
    // As players run it: without the web view the launcher may not open an empty window.
    Program launcher(exe, dir.path(), "VESSA_TEST_NO_WEB_VIEW=");
    HWND box = nullptr;
    ASSERT_TRUE(waitFor([&] {
      return (box = findWindowOf(launcher.pid(), L"#32770", kTitle)) && IsWindowVisible(box);
    })) << "no message box";
    const std::wstring text = messageBoxText(box);
    EXPECT_NE(text.find(c.told), std::wstring::npos) << platform::narrow(text);
    EXPECT_EQ(findWindowOf(launcher.pid(), kWindowClass, kTitle), nullptr) << "no launcher window behind the box";
    EXPECT_TRUE(launcher.running()) << "the launcher waits for the player to read the box";

    pressKey(box, VK_RETURN);
    EXPECT_EQ(launcher.waitExit(), 1);

    std::string logs;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file() && e.path().filename() == "launcher.log") logs += readAllText(e.path());
    }
    EXPECT_NE(logs.find("Web view unavailable"), std::string::npos) << logs;
    EXPECT_NE(logs.find(c.logged), std::string::npos) << logs;
  }
}

}  // namespace
}  // namespace vessa
