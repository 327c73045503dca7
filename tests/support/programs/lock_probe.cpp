// Takes the update lock in a cache folder from a process of its own and reports the outcome.
// Usage: lock_probe CACHE_DIR HOLD_MS [RELEASE_FILE] — prints "acquired" or "error: TEXT" and holds the lock
// HOLD_MS, or until RELEASE_FILE exists when given (HOLD_MS then only bounds a forgotten probe).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/install/update_lock.h"
#include "platform/self_process.h"

int main(int argc, char** argv) {
  // As the system split them, in UTF-8: on Windows argv is in the machine's code page.
  const std::vector<std::string> args = vessa::platform::programArguments(argc, argv);
  if (args.size() < 2) return 2;
  auto lock = vessa::AcquireUpdateLock(args[0]);
  if (lock.err) {
    std::printf("error: %s\n", lock.err.text().c_str());
    return 1;
  }
  std::printf("acquired\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(args[1]));
  if (args.size() > 2) {
    std::error_code ec;
    while (!std::filesystem::exists(args[2], ec) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    std::this_thread::sleep_until(until);
  }
  lock.value.Release();
  return 0;
}
