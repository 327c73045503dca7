#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vessa::test {

// Polls `done` every `step` until it holds or `timeout` passes; returns its last answer. Tests wait for a
// condition this way, never for a fixed time: the timeout only ends a broken run, so make it generous.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace vessa::test
