// Start-up benchmark of the desktop launcher, run on an X display (startup_bench.sh provides one):
//   cold start (a fresh installation folder each run) to the window, to the page's first paint and to the
//   boot's "READY"; the same start of a bare WebKitGTK window loading the same page (the floor), as a ratio;
//   a second start handing over to a running launcher; and the bridge round trip from the page
//   (1,000 GetStatus calls through WebKitWebDriver), p50 and p99.
//
//   startup_bench LAUNCHER FLOOR [RUNS]
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Uses the wall clock, not the monotonic one, since its values are subtracted from times that
// another process writes to the trace file; both must count milliseconds from the same epoch. For
// example, 2 s and 500,000,000 ns give 2500.0.
double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Forks and returns the child's pid at once. A failed chdir or exec shows up only later, as exit
// status 127 from waitpid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so its pid is also the group's id and stop() can
    // reach the helpers it started through the negative pid.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, so each string is duplicated; the copies are never
    // freed because exec replaces the whole memory image.
    for (const auto& kv : env) putenv(strdup(kv.c_str()));
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  return pid;
}

// Asks politely first, polling for about 2 s (200 times 10 ms), then kills whatever remains of the
// group. The last waitpid reaps a child that outlived the loop; if the loop already reaped it, the
// call fails at once.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads pairs of a name and a time until one does not parse. A file that does not exist yet gives
// an empty map, so callers can poll. emplace keeps the first time when a name repeats.
std::map<std::string, double> readMarks(const std::string& path) {
  std::map<std::string, double> m;
  std::ifstream in(path);
  std::string name;
  double t;
  while (in >> name >> t) m.emplace(name, t);
  return m;
}

// Sorts its own copy. With an even count it takes the upper of the two middle values: 10, 20, 30,
// 40 gives index 2, so 30.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Picks an existing sample without interpolating: 1,000 values at 0.99 give index 990. The cap on
// the index keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

struct Work {
  fs::path dir;
  std::string bin;
  std::string runtime;
  std::vector<std::string> env;
};

// A fresh installation folder with its own copy of `program` and a private run-time folder.
Work freshFolder(const std::string& program, const std::string& tag) {
  // mkdtemp writes the unique suffix over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/vessa-startup-bench-XXXXXX";
  Work w;
  w.dir = mkdtemp(tmpl);
  fs::create_directories(w.dir / "install");
  w.bin = (w.dir / "install" / fs::path(program).filename()).string();
  fs::copy_file(program, w.bin);
  fs::permissions(w.bin, fs::perms::owner_all);
  w.runtime = (w.dir / "run").string();
  mkdir(w.runtime.c_str(), 0700);
  // The trace file is named after the tag, so a caller must look for the same tag plus ".trace" in
  // w.dir.
  w.env = {"DBUS_SESSION_BUS_ADDRESS=disabled:", "XDG_RUNTIME_DIR=" + w.runtime, "NO_AT_BRIDGE=1",
           "VESSA_STARTUP_TRACE=" + (w.dir / (tag + ".trace")).string()};
  return w;
}

// Milliseconds since just before the spawn; -1 means the mark never appeared, and main leaves such
// values out of its medians.
struct Start {
  double mapped = -1, paint = -1, ready = -1;
};

// One cold start of `program`; waits for the marks it must write.
Start coldStart(const std::string& program, bool wantReady) {
  Work w = freshFolder(program, "start");
  const std::string trace = (w.dir / "start.trace").string();
  double t0 = nowMs();
  pid_t pid = spawn({w.bin}, (w.dir / "install").string(), w.env);
  std::map<std::string, double> marks;
  // The 5 ms polling does not blur the results, since the times come from the trace and not from
  // when it was read. After 60 s the loop gives up and keeps the marks it has.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    marks = readMarks(trace);
    if (marks.count("first-paint") && (!wantReady || marks.count("ready"))) break;
    std::this_thread::sleep_for(5ms);
  }
  // The program is stopped before its folder is deleted, so it is not still using the files there.
  stop(pid);
  fs::remove_all(w.dir);
  Start s;
  if (marks.count("window-mapped")) s.mapped = marks["window-mapped"] - t0;
  if (marks.count("first-paint")) s.paint = marks["first-paint"] - t0;
  if (marks.count("ready")) s.ready = marks["ready"] - t0;
  return s;
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
// closed before returning so that the driver can bind that port itself.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Times of `calls` GetStatus calls made one after another by the page, in milliseconds.
std::vector<double> bridgeRoundTrips(const std::string& launcher, int calls, double& wallPerCall) {
  Work w = freshFolder(launcher, "bridge");
  int port = freePort();
  pid_t driver = spawn({"WebKitWebDriver", "--port=" + std::to_string(port)}, (w.dir / "install").string(), w.env);
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(120, 0);
  // Waits for the driver to start listening: a request without an answer tests as false, and is
  // retried up to 200 times, 25 ms apart.
  for (int i = 0; i < 200 && !http.Get("/status"); ++i) std::this_thread::sleep_for(25ms);
  json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", w.bin}, {"args", {"--allow-automation"}}}}}}}}};
  std::vector<double> out;
  if (auto r = http.Post("/session", caps.dump(), "application/json"); r && r->status == 200) {
    std::string id = json::parse(r->body)["value"]["sessionId"];
    json timeouts = {{"script", 120000}};
    http.Post("/session/" + id + "/timeouts", timeouts.dump(), "application/json");
    // The last argument is the callback that WebDriver adds to an async script. Fifty untimed
    // calls warm the bridge up, then each call is awaited before the next, so no two overlap.
    const std::string script = R"JS(
      const done = arguments[arguments.length - 1];
      (async () => {
        for (let i = 0; i < 50; i++) await vessa.call("GetStatus");
        const times = [];
        const start = performance.now();
        for (let i = 0; i < N; i++) {
          const t = performance.now();
          await vessa.call("GetStatus");
          times.push(performance.now() - t);
        }
        done({ times, total: performance.now() - start });
      })().catch((e) => done({ error: String(e) }));
    )JS";
    std::string body = script;
    // Replaces only the N of the loop bound, leaving the semicolon: with 1,000 calls it becomes "i
    // < 1000;".
    body.replace(body.find("N;"), 1, std::to_string(calls));
    json req = {{"script", body}, {"args", json::array()}};
    if (auto res = http.Post("/session/" + id + "/execute/async", req.dump(), "application/json"); res) {
      json v = json::parse(res->body)["value"];
      if (v.contains("times")) {
        for (const auto& t : v["times"]) out.push_back(t.get<double>());
        // The mean comes from the total loop time, so it includes the loop's own overhead. On
        // failure it is not set and the caller's value stays.
        wallPerCall = v["total"].get<double>() / calls;
      } else {
        std::fprintf(stderr, "bridge run failed: %s\n", res->body.c_str());
      }
    }
    http.Delete("/session/" + id);
  } else {
    std::fprintf(stderr, "no WebDriver session: %s\n", r ? r->body.c_str() : "no answer");
  }
  std::string pids;
  // Ends launcher processes that outlived the session. The unique temporary path spares other
  // launchers, and the ^ anchor keeps the shell running this very command from matching.
  if (FILE* p = popen(("pgrep -f '^" + w.bin + "'").c_str(), "r")) {
    char buf[64];
    while (fgets(buf, sizeof buf, p)) kill(std::atoi(buf), SIGKILL);
    pclose(p);
  }
  stop(driver);
  fs::remove_all(w.dir);
  return out;
}

// A second start while one runs: how long it takes to hand over and end.
std::vector<double> handOvers(const std::string& launcher, int runs) {
  Work w = freshFolder(launcher, "first");
  pid_t first = spawn({w.bin}, (w.dir / "install").string(), w.env);
  const std::string trace = (w.dir / "first.trace").string();
  // The first launcher must have its window up before any second start is timed; this polls for at
  // least 30 s at most.
  for (int i = 0; i < 6000 && !readMarks(trace).count("window-mapped"); ++i) std::this_thread::sleep_for(5ms);
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    double t0 = nowMs();
    // Runs the same binary with the same environment, so it shares the first one's run-time
    // folder.
    pid_t second = spawn({w.bin}, w.dir.string(), w.env);
    int status = 0;
    waitpid(second, &status, 0);
    // Only a clean exit counts as a hand-over, so the result may hold fewer than `runs` values.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) out.push_back(nowMs() - t0);
  }
  stop(first);
  fs::remove_all(w.dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench LAUNCHER FLOOR [RUNS]\n");
    return 2;
  }
  const std::string launcher = fs::absolute(argv[1]).string();
  const std::string floor = fs::absolute(argv[2]).string();
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;

  std::vector<double> lMapped, lPaint, lReady, fMapped, fPaint;
  // Launcher and floor take turns, so a gradual change in the machine's load affects both sides of
  // the ratio.
  for (int i = 0; i < runs; ++i) {
    Start l = coldStart(launcher, true);
    Start f = coldStart(floor, false);
    if (l.mapped >= 0) lMapped.push_back(l.mapped);
    if (l.paint >= 0) lPaint.push_back(l.paint);
    if (l.ready >= 0) lReady.push_back(l.ready);
    if (f.mapped >= 0) fMapped.push_back(f.mapped);
    if (f.paint >= 0) fPaint.push_back(f.paint);
  }
  std::printf("cold start, median of %d runs (ms from exec)     launcher   bare WebKitGTK   ratio\n", runs);
  std::printf("  window mapped                                 %8.1f   %14.1f   %5.2f\n", median(lMapped),
              median(fMapped), median(lMapped) / median(fMapped));
  std::printf("  first paint of the page                       %8.1f   %14.1f   %5.2f\n", median(lPaint),
              median(fPaint), median(lPaint) / median(fPaint));
  std::printf("  boot status \"READY\" sent to the page          %8.1f\n", median(lReady));

  auto hand = handOvers(launcher, runs);
  std::printf("second start handing over to the running one   p50 %.1f ms, max %.1f ms (%zu runs)\n",
              percentile(hand, 0.5), hand.empty() ? 0.0 : *std::max_element(hand.begin(), hand.end()), hand.size());

  double wall = 0;
  auto trips = bridgeRoundTrips(launcher, 1000, wall);
  std::printf("bridge round trip, %zu GetStatus calls from the page: p50 %.3f ms, p99 %.3f ms, mean %.3f ms\n",
              trips.size(), percentile(trips, 0.5), percentile(trips, 0.99), wall);
  // Only missing paint times or bridge samples fail the run; absent "ready" marks or hand-overs do
  // not change the exit status.
  return lPaint.empty() || fPaint.empty() || trips.empty() ? 1 : 0;
}
