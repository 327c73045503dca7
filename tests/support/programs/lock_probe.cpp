// Takes the update lock in a cache folder from a process of its own and reports the outcome.
// Usage: lock_probe CACHE_DIR HOLD_MS — prints "acquired" or "error: TEXT", holds the lock HOLD_MS.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/install/update_lock.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto lock = vessa::AcquireUpdateLock(argv[1]);
  if (lock.err) {
    std::printf("error: %s\n", lock.err.text().c_str());
    return 1;
  }
  std::printf("acquired\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
  lock.value.Release();
  return 0;
}
