// One launcher per user: the lock, the hand-over over the socket, and recovery from a crashed holder.
#include "shell/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "shell/transport/hand_over.h"
#include "support/temp_dir.h"

namespace vessa::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both file names derive from this key: the tests look for kKey + ".sock" and plant kKey +
// ".lock", so each claim must pass the same key.
constexpr char kKey[] = "vessa-launcher-single-instance";

// What the running instance heard from later starts.
struct Heard {
  // Guards launches: the handler appends under it and waitFor reads under it, so the two may run
  // on different threads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;

  SingleInstance::LaunchHandler handler() {
    return [this](std::vector<std::string> args, std::string workDir) {
      std::lock_guard lock(mu);
      launches.emplace_back(std::move(args), std::move(workDir));
      cv.notify_all();
    };
  }
  // The count is checked before sleeping, so launches heard earlier count at once. It accepts more
  // than n, and gives false after 5 s.
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return launches.size() >= n; });
  }
};

// Sends raw bytes to the socket as a later start would and returns the answer.
std::string rawExchange(const std::string& socketPath, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds; the zeroed addr supplies the terminator.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::write(fd, bytes.data(), bytes.size());
  ::shutdown(fd, SHUT_WR);
  // The half-close above marks the end of the input, which matters for messages without a newline,
  // while this side can still read the answer.
  std::string out;
  char buf[256];
  // An answer may arrive in pieces; 0 means the other side closed, and a negative value is an
  // error. Both end the loop.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirst) {
  test::TempDir dir;
  auto first = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/a", 1s);
  ASSERT_FALSE(first.err) << first.err.text();
  ASSERT_TRUE(first.value);
  Heard heard;
  first.value->serve(heard.handler());

  // Two hand-overs, so the second shows that serving goes on after the first.
  for (int i = 0; i < 2; ++i) {
    // Quotes, a non-ASCII letter and a space in the folder must all survive the encoding.
    auto later = SingleInstance::claimOrHandOver(dir.path(), kKey, {"--x", "é \"q\""}, "/work dir", 2s);
    ASSERT_FALSE(later.err) << later.err.text();
    EXPECT_FALSE(later.value) << "a later start does not become an instance";
  }
  // Nothing else is started after the loop, so once two launches are in, the list no longer grows
  // and is read without the lock.
  ASSERT_TRUE(heard.waitFor(2));
  EXPECT_EQ(heard.launches[1].first, (std::vector<std::string>{"--x", "é \"q\""}));
  EXPECT_EQ(heard.launches[1].second, "/work dir");

  // Once the first one ends, the next start becomes the instance.
  first.value->close();
  // close() has to remove the socket file and free the claim even though `first` is still in
  // scope.
  EXPECT_FALSE(fs::exists(dir / (std::string(kKey) + ".sock")));
  auto next = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/", 1s);
  ASSERT_FALSE(next.err) << next.err.text();
  EXPECT_TRUE(next.value);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsReplaced) {
  test::TempDir dir;
  // What a crash leaves: a bound socket file that nobody listens on, and a lock file nobody holds.
  const std::string sock = dir / (std::string(kKey) + ".sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  // bind creates the file and closing the descriptor does not remove it; without a listen,
  // connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // The temporary stream closes at the end of the statement. The file's presence and old text must
  // not count as a held lock.
  std::ofstream(dir / (std::string(kKey) + ".lock")) << "old";

  auto claim = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/", 1s);
  ASSERT_FALSE(claim.err) << claim.err.text();
  ASSERT_TRUE(claim.value);
  Heard heard;
  claim.value->serve(heard.handler());
  // Only a fresh socket bound at the same path can take this hand-over, so it proves the leftover
  // was replaced.
  auto later = SingleInstance::claimOrHandOver(dir.path(), kKey, {"again"}, "/", 2s);
  ASSERT_FALSE(later.err) << later.err.text();
  EXPECT_TRUE(heard.waitFor(1));
}

TEST(SingleInstance, AHolderThatNeverAnswersGivesAClearError) {
  test::TempDir dir;
  // Claimed but not serving: the socket exists and the lock is held, yet no answer comes.
  auto silent = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/", 1s);
  ASSERT_TRUE(silent.value);
  // `silent` stays in scope and keeps its claim throughout; the short limit keeps the wait for an
  // answer brief.
  auto later = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/", 300ms);
  EXPECT_FALSE(later.value);
  ASSERT_TRUE(later.err);
  // rfind from position 0 is a "starts with" check: the reason after the colon is left open.
  EXPECT_EQ(later.err.text().rfind("another launcher is running but did not take the hand-over: ", 0), 0u)
      << later.err.text();
}

TEST(SingleInstance, MalformedHandOversAreRefusedAndNotActedOn) {
  test::TempDir dir;
  auto claim = SingleInstance::claimOrHandOver(dir.path(), kKey, {}, "/", 1s);
  ASSERT_TRUE(claim.value);
  Heard heard;
  claim.value->serve(heard.handler());
  const std::string sock = claim.value->socketPath();

  EXPECT_EQ(rawExchange(sock, "not json\n"), "error: hand-over is not a JSON object\n");
  // Valid JSON of the right outline, refused for the type of one element.
  EXPECT_EQ(rawExchange(sock, R"({"args":[1],"workDir":"/"})"), "error: hand-over \"args\" holds number 1\n");
  EXPECT_EQ(rawExchange(sock, R"({"args":[]})"), "error: hand-over has no \"workDir\" text\n");
  // 71,680 bytes without a newline. Only the start of the answer is compared, so the size limit is
  // not fixed here.
  EXPECT_EQ(rawExchange(sock, std::string(70 * 1024, 'x')).rfind("error: message longer than", 0), 0u);
  EXPECT_EQ(rawExchange(sock, transport::encodeHandOver({{"ok"}, "/w"})), "ok\n") << "still serving after bad input";
  ASSERT_TRUE(heard.waitFor(1));
  // waitFor(1) would also accept extra launches; the exact count shows that none of the four
  // refused messages reached the handler.
  std::lock_guard lock(heard.mu);
  EXPECT_EQ(heard.launches.size(), 1u);
}

TEST(SingleInstance, RunTimeFolderMustBeOurOwnPrivateOne) {
  test::TempDir dir;
  const std::string open = dir / "open";
  const std::string closed = dir / "closed";
  ::mkdir(open.c_str(), 0755);
  ::mkdir(closed.c_str(), 0700);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // A copy, because setenv may invalidate the pointer getenv gave; `saved` is used later only to
  // tell set from unset.
  const std::string keep = saved ? saved : "";

  ::setenv("XDG_RUNTIME_DIR", closed.c_str(), 1);
  auto ok = runtimeDir();
  EXPECT_EQ(ok.value, closed);

  // A folder others may enter is not used for the lock and socket: the private fallback is.
  ::setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  auto fallback = runtimeDir();
  ASSERT_FALSE(fallback.err) << fallback.err.text();
  // The user id in the name keeps two users from sharing one fallback folder.
  EXPECT_EQ(fallback.value, "/tmp/vessa-launcher-" + std::to_string(::geteuid()));
  struct stat st {};
  ASSERT_EQ(::stat(fallback.value.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The environment belongs to the whole test program, so an unset variable is unset again rather
  // than left empty.
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vessa::gtk
