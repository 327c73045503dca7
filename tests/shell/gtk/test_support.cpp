/*
 * Starts the background programs that GUI tests need and inspects or closes windows on their
 * screen. An XServer must exist before the window helpers run: it sets DISPLAY, through which both
 * the command-line tools and XOpenDisplay find the screen. Long-running programs are held as
 * Process or Child objects and end with their owner, while short commands go through runCommand
 * and have their output parsed. SessionBus starts its daemon first, waits for the socket, then
 * starts the tray host that connects to it, and stops them in reverse.
 */
#include "shell/gtk/test_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vessa::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Xvfb picks a free display itself and writes its number and a newline to the pipe once it is
// ready: "99\n" becomes ":99". Parallel test programs therefore need no agreed numbers.
XServer::XServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  ProcessOptions options;
  options.searchPath = true;
  options.ownProcessGroup = true;
  // The child must keep this descriptor under the same number, since -displayfd names it in the
  // arguments.
  options.inheritFd = fds[1];
  try {
    server_ =
        std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                                           "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                  options);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // With our copy of the write end closed, an Xvfb that dies shows up as a hang-up instead of a
  // wait until the deadline.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = Clock::now() + 60s;
  // Wakes at least every 200 ms so that the deadline is checked even when nothing arrives.
  while (Clock::now() < deadline && poll(&p, 1, 200) >= 0) {
    char c;
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    // A failed read or end of file stops here too; if no digit came before it, the empty number is
    // reported below.
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
  if (server_) server_->stop();
}

namespace {
// A function, because Child must hand finished options to its base class in the initializer list.
ProcessOptions childOptions(const std::string& workDir, const std::vector<std::string>& env,
                            const std::string& logPath) {
  ProcessOptions o;
  o.workDir = workDir;
  o.env = env;
  o.logPath = logPath;
  o.searchPath = true;
  o.ownProcessGroup = true;
  return o;
}
}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::string& workDir, const std::vector<std::string>& env,
             const std::string& logPath)
    : Process(argv, childOptions(workDir, env, logPath)) {}

Output runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOptions o;
  o.searchPath = true;
  o.ownProcessGroup = true;
  o.timeout = timeout;
  return runProcess(argv, o);
}

std::optional<unsigned long> findVisibleWindow(const std::string& title) {
  // The title is used as a regular expression anchored at both ends: "Cindral" does not match
  // "Cindral 2", and special characters keep their regex meaning.
  auto o = runCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 60s);
  if (o.exitCode != 0 || o.out.empty()) return std::nullopt;
  // stoul stops at the first line break, so of several matching windows the first one listed is
  // returned.
  return std::stoul(o.out);
}

std::optional<WindowInfo> windowInfo(unsigned long id) {
  auto o = runCommand({"xwininfo", "-id", std::to_string(id)}, 60s);
  if (o.exitCode != 0) return std::nullopt;
  WindowInfo info;
  std::smatch m;
  // The position may be negative when the window reaches past the left or top edge. A line that is
  // not found leaves its field at 0.
  if (std::regex_search(o.out, m, std::regex(R"(Absolute upper-left X: +(-?\d+))"))) info.x = std::stoi(m[1]);
  if (std::regex_search(o.out, m, std::regex(R"(Absolute upper-left Y: +(-?\d+))"))) info.y = std::stoi(m[1]);
  if (std::regex_search(o.out, m, std::regex(R"(Width: (\d+))"))) info.width = std::stoi(m[1]);
  if (std::regex_search(o.out, m, std::regex(R"(Height: (\d+))"))) info.height = std::stoi(m[1]);
  info.viewable = o.out.find("Map State: IsViewable") != std::string::npos;
  return info;
}

bool sendDeleteWindow(unsigned long id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(d, id, False, NoEventMask, &e);
  // Makes the server process the event before the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
  // True means the event was sent, not that the window has closed; callers have to wait for that.
  return ok != 0;
}

int screenshotColours(unsigned long id, const std::string& pngPath) {
  // Cut from the whole screen: what a person sees there, whatever the window's own contents say.
  auto info = windowInfo(id);
  if (!info || !info->viewable) return -1;
  // A window of 800 by 600 at x 240, y 212 gives "800x600+240+212".
  const std::string geometry = std::to_string(info->width) + "x" + std::to_string(info->height) + "+" +
                               std::to_string(info->x) + "+" + std::to_string(info->y);
  if (runCommand({"import", "-window", "root", "-crop", geometry, "+repage", pngPath}, 60s).exitCode != 0) return -1;
  auto o = runCommand({"identify", "-format", "%k", pngPath}, 60s);
  if (o.exitCode != 0 || o.out.empty()) return -1;
  return std::stoi(o.out);
}

// The address is set rather than left out, because Child adds to the inherited environment and the
// desktop's own bus would otherwise show through.
std::vector<std::string> launcherEnv(const std::string& runtimeDir) { return launcherEnv(runtimeDir, "disabled:"); }

std::vector<std::string> launcherEnv(const std::string& runtimeDir, const std::string& busAddress) {
  return {"DBUS_SESSION_BUS_ADDRESS=" + busAddress, "XDG_RUNTIME_DIR=" + runtimeDir, "NO_AT_BRIDGE=1"};
}

SessionBus::SessionBus(const std::string& dir, const std::string& watcherBin) : dir_(dir) {
  const std::string socket = dir + "/bus";
  address_ = "unix:path=" + socket;
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, dir,
      std::vector<std::string>{}, dir + "/dbus-daemon.out");
  struct stat st {};
  // The socket file appears when the daemon binds its address; clients started earlier would find
  // no bus.
  if (!waitFor([&] { return ::stat(socket.c_str(), &st) == 0; }, 60s)) {
    throw std::runtime_error("dbus-daemon did not start");
  }
  if (watcherBin.empty()) return;
  watcher_ =
      std::make_unique<Child>(std::vector<std::string>{watcherBin}, dir,
                              std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_}, dir + "/watcher.out");
  if (!waitFor([&] { return watcherOutput().find("ready\n") != std::string::npos; }, 60s)) {
    // The destructor does not run after a throw here, but the members already built are destroyed,
    // which ends the daemon.
    throw std::runtime_error("the tray host did not start: " + watcherOutput());
  }
}

SessionBus::~SessionBus() {
  // The tray host is a client of the daemon, so it goes first.
  watcher_.reset();
  daemon_.reset();
}

std::string SessionBus::watcherOutput() const {
  FILE* f = std::fopen((dir_ + "/watcher.out").c_str(), "r");
  // No file yet reads as no output, so a waiting caller simply tries again.
  if (!f) return {};
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::string makePrivateDir(const std::string& path) {
  mkdir(path.c_str(), 0700);
  // mkdir leaves an existing folder's mode alone and is subject to the umask; chmod sets exactly
  // 0700 in both cases.
  chmod(path.c_str(), 0700);
  return path;
}

}  // namespace vessa::test
